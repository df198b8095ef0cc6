// Client messages from the fuzzer's bytes, into the server's receive callback.
//
// The input is a list of messages, each a 2-byte little-endian length and
// that many bytes (a length past the input's end takes what is left), at
// most 64 per input. They reach ServerInterpretMessage one after the other,
// as the message layer hands them over, on the world of world_host.h, where a
// game was started once by the handshake a client makes (connect, new game,
// join, ready); then one server pass runs. Whatever the messages do to the
// game (pause it, save and quit it, start another) carries over to the next
// input, as it would for a client that keeps talking.
//
// After each input: no assertion and no sanitizer report; the callback never
// fails; the world's and the sockets' states form a pair the game allows; and
// every refused message was both counted and written to the server log.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cs_marray_uint8.h"
#include "cs_ms_edit.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_vm_base.h"
#include "cs_mworker.h"
#include "s_client_messages.h"
#include "s_game_saver.h"
#include "s_interactive_socket.h"
#include "s_send_queue.h"
#include "s_sim_thread.h"
#include "world_host.h"

namespace {

const int32_t kMessagesMax = 64;
const char kRefusedLine[] = "Refused client message of type ";

FILE *server_log = nullptr;

int32_t Interpret( std::initializer_list<uint8_t> bytes ) {
    const std::basic_string<uint8_t> payload( bytes );
    return ServerInterpretMessage( payload.data(), (int32_t)payload.size() );
}

void UpOnce() {
    static const bool up = [] {
        FuzzWorldUp();
        VmSetScriptRemover( ParserRemoveSymbol );
        // The refusals are read back from the server log.
        const std::string path = FuzzTempDir() + "/server.log";
        server_log = fopen( path.c_str(), "w+" );
        if ( server_log == nullptr ) {
            abort();
        }
        server.log = server_log;
        if ( ( workers == NULL && MWorkerTableCreate() != SUCCESS ) || GameSaverCreate( &server.game_saver ) != SUCCESS ) {
            abort();
        }
        SimulationThreadInit( &server.simulation_thread );
        if ( SimulationThreadCreate( &server.simulation_thread ) != SUCCESS ) {
            abort();
        }
        // The handshake of a client that starts a new game.
        if ( Interpret( { 1, 0, 0, 0 } ) != SUCCESS || Interpret( { 2, 0, 0, 0, 0, 0, 0, 0 } ) != SUCCESS ||
             Interpret( { 3, 0, 0, 0 } ) != SUCCESS || Interpret( { 4, 0, 0, 0 } ) != SUCCESS ) {
            abort();
        }
        if ( server.world.state != WORLD_STATE_RUNNING || ServerClientSocket() == nullptr ||
             ServerClientSocket()->state != IS_STATE_PLAYING ) {
            abort();
        }
        return true;
    }();
    (void)up;
}

// The refusals written to the log since the last call; the log starts again.
int64_t RefusalsLogged() {
    fflush( server_log );
    rewind( server_log );
    int64_t count = 0;
    char line[ 4096 ];
    while ( fgets( line, sizeof( line ), server_log ) != nullptr ) {
        count += strncmp( line, kRefusedLine, sizeof( kRefusedLine ) - 1 ) == 0 ? 1 : 0;
    }
    rewind( server_log );
    if ( ftruncate( fileno( server_log ), 0 ) != 0 ) {
        abort();
    }
    return count;
}

// The pairs of world and socket states a pass may leave.
bool StatesAllowed() {
    const int32_t world_state = server.world.state;
    if ( world_state != WORLD_STATE_NONE && world_state != WORLD_STATE_RUNNING &&
         world_state != WORLD_STATE_SUSPENDED ) {
        return false;
    }
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        switch ( socket->state ) {
            case IS_STATE_EMPTY:
            case IS_STATE_CONNECTED: break;
            case IS_STATE_RESTORED:
            case IS_STATE_JOINING:
                if ( world_state == WORLD_STATE_NONE ) {
                    return false;
                }
                break;
            case IS_STATE_PLAYING:
                if ( world_state == WORLD_STATE_NONE || !NeidIsValid( &socket->monster_neid ) ) {
                    return false;
                }
                break;
            default: return false;  // a stopping player is let go within its pass
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    UpOnce();
    const int64_t refused_before = client_messages_refused;
    size_t at = 0;
    for ( int32_t n = 0; n < kMessagesMax && at + 2 <= size; n++ ) {
        size_t length = (size_t)data[ at ] | ( (size_t)data[ at + 1 ] << 8 );
        at += 2;
        length = length < size - at ? length : size - at;
        if ( ServerInterpretMessage( data + at, (int32_t)length ) != SUCCESS ) {
            fprintf( stderr, "the receive callback failed: %s\n", ErrorText() );
            abort();
        }
        at += length;
    }
    if ( ServerRunPass() != SUCCESS ) {
        fprintf( stderr, "the pass failed: %s\n", ErrorText() );
        abort();
    }
    if ( !StatesAllowed() ) {
        fprintf( stderr, "world state %d with sockets %d %d %d %d\n", (int)server.world.state,
                 (int)server.world.interactive_sockets[ 0 ].state, (int)server.world.interactive_sockets[ 1 ].state,
                 (int)server.world.interactive_sockets[ 2 ].state, (int)server.world.interactive_sockets[ 3 ].state );
        abort();
    }
    if ( RefusalsLogged() != client_messages_refused - refused_before ) {
        fprintf( stderr, "the refusals counted and logged differ\n" );
        abort();
    }
    // What the players were told goes nowhere: there is no client end.
    ServerQueueEmpty();
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        MArrayEmpty( &socket->console_lines );
        socket->console_lines_unsent = 0;
    }
    return 0;
}
