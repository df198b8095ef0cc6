// Hostile play from the fuzzer's bytes: a running game with two players, the
// first typing, at the spawn or where the world ends, creatures, items and a
// wolf out of the simulation around it (fuzz/hostile_scene.h). An input that starts with '#' is a play written out
// (the seeds: the lines that once stopped the server, the shipped spells);
// any other drives the play generator of tests/hostile_spell.h, whose turns
// are lines a player types (a selection, then actions with operands from
// their ranges and edges), the second player's lines, deaths, and now and
// then a whole generated spell. A crash, an assertion, a failed pass, a
// handle its holders do not account for, memory grown past what a play may
// add, or an input past its time ends the input; the play is printed as text
// first, ready to be kept. Each new high of the server's bytes in use is
// printed as the run goes.
//
// The game is made once per process and goes on from input to input: each
// input starts with both players in the game and their threads stopped.
#include <cstdlib>
#include <string>

#include "cs_ms_vm_base.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_mworker.h"
#include "hostile_scene.h"
#include "s_game_saver.h"
#include "s_sim_thread.h"
#include "world_host.h"

namespace {

const int32_t kTurns = 6;

HostileScene *Scene() {
    static HostileScene scene = [] {
        FuzzWorldUp();
        // A one-shot script leaves its parser when its thread ends, as the
        // application's start-up arranges.
        VmSetScriptRemover( ParserRemoveSymbol );
        if ( server.log == nullptr ) {
            server.log = FuzzNullFile();
        }
        if ( MWorkerTableCreate() != SUCCESS || GameSaverCreate( &server.game_saver ) != SUCCESS ) {
            abort();
        }
        SimulationThreadInit( &server.simulation_thread );
        NetworkInit( &server.nc );
        if ( SimulationThreadCreate( &server.simulation_thread ) != SUCCESS ||
             NetworkCreate( &server.nc, nullptr, ServerInterpretMessage, NETWORK_ROLE_SERVER,
                            MUTEX_SERVER_TRANSPORT_RING ) != SUCCESS ) {
            abort();
        }
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        // The game's save file goes to this process's own folder, never
        // another process's.
        static FuzzText games( ( FuzzTempDir() + "/games" ).c_str(), FuzzTempDir().size() + 6 );
        server.games_folder = &games.s;
        // A new game is made for the players connected.
        server.world.interactive_sockets[ 0 ].state = IS_STATE_CONNECTED;
        server.world.interactive_sockets[ 1 ].state = IS_STATE_CONNECTED;
        if ( ServerLoadOrNewOrRespawn( SERVER_LOAD_NEW_GAME ) != SUCCESS ) {
            fprintf( stderr, "%s\n", ErrorText() );
            abort();
        }
        HostileScene made;
        const int32_t columns[ 2 ][ 2 ] = { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z },
                                            { SERVER_SPAWN_BLOCK_X + 3, SERVER_SPAWN_BLOCK_Z + 1 } };
        for ( int32_t p = 0; p < 2; p++ ) {
            made.players[ p ] = &server.world.interactive_sockets[ p ];
            made.columns[ p ][ 0 ] = columns[ p ][ 0 ];
            made.columns[ p ][ 1 ] = columns[ p ][ 1 ];
            if ( HostileJoin( made.players[ p ], columns[ p ][ 0 ], columns[ p ][ 1 ] ) != SUCCESS ) {
                fprintf( stderr, "%s\n", ErrorText() );
                abort();
            }
        }
        // What the joins ordered is in before the first pass, as the first
        // join's own wait has it.
        GameSaverWaitIdle();
        return made;
    }();
    return &scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    HostileScene *scene = Scene();
    HostilePlayText play;
    if ( !HostilePlayParse( data, size, &play ) ) {
        HostileChooser choose( data, size );
        play = HostileDrawPlay( EntityScriptsInstructionSet(), choose, kTurns );
    }
    // Written before it runs: an assertion ends the process on the spot.
    // With VELDMOOR_FUZZ_SHOW_PLAY set, the play and the players' consoles
    // are shown as it goes.
    if ( getenv( "VELDMOOR_FUZZ_SHOW_PLAY" ) != nullptr ) {
        fprintf( stderr, "%s", HostilePlayFormat( play ).c_str() );
        scene->echo = stderr;
    }
    std::string failure;
    const int64_t peak = scene->memory_peak;
    if ( HostileScenePlay( scene, play, &failure ) != SUCCESS ) {
        fprintf( stderr, "%s\n%s", failure.c_str(), HostilePlayFormat( play ).c_str() );
        abort();
    }
    if ( scene->memory_peak >> 20 > peak >> 20 ) {
        fprintf( stderr, "the server's memory peaks at %lld MB\n", (long long)( scene->memory_peak >> 20 ) );
    }
    return 0;
}
