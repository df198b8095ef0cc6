// The client's chunk window as a player at the surface of a new game gets it,
// for the benchmarks of the client's terrain: the chunks of all seven levels
// (9 x 9 x 9 each) around the first spawn, as the server's whole-chunk
// messages carry them, drained into the client's window. The terrain
// textures' ids are the material numbers (no texture manager behind them): a
// benchmark that draws puts its own in client.textures_terrain before it
// builds the meshes. Filled once per program. Header-only, like
// bench_support.h.
#ifndef BENCH_CLIENT_WINDOW_H
#define BENCH_CLIENT_WINDOW_H

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "c_client_world.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_stable_renderer.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_terrain.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_server_messages.h"

namespace bench_client_window {

inline int32_t Ignore( const uint8_t *, int32_t ) {
    return SUCCESS;
}

inline int32_t NoRebuild( void ) {
    return SUCCESS;
}

inline void PutI32( std::vector<uint8_t> *bytes, int32_t v ) {
    for ( int i = 0; i < 4; i++ ) bytes->push_back( (uint8_t)( (uint32_t)v >> ( 8 * i ) ) );
}

}  // namespace bench_client_window

// The player's window on the client, filled once per program. Whether it
// filled.
inline bool BenchClientWindowUp() {
    using namespace bench_client_window;
    static BenchPlayingGame game;
    static const bool up = [] {
        if ( !game.Start( { { 2038, 2038 } }, "chunk_meshes" ) ) {
            return false;
        }
        const InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
        const ucid_t spawn = socket->spawn_ucid;
        const ucid_t body = socket->monster_neid.chunk->ucid;
        // The client as the game leaves it, with the terrain textures' ids.
        ClientInit( &client );
        ClientFrameDefaults( &client );
        MArrayCreate( &client.textures_terrain, 12, NULL );
        for ( int32_t material = TR_TERRAIN_MIN; material <= TR_TERRAIN_MAX; material++ ) {
            const int32_t entry[ 3 ] = { material, material, material };
            if ( MArrayAppend( &client.textures_terrain, entry ) != SUCCESS ) return false;
        }
        if ( NetworkCreate( &client.connection, nullptr, Ignore, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ) !=
                 SUCCESS ||
             MessageBufferCreate( &message_buffer, MESSAGE_BUFFER_SIZE ) != SUCCESS ) {
            return false;
        }
        uint8_t reset[ SERVER_MESSAGE_POSITION_RESET_SIZE ];
        ServerMessagePositionReset( &spawn, &body, reset );
        client.state = CLIENT_STATE_PREJOINING;
        if ( ClientInterpretMessage( reset, SERVER_MESSAGE_POSITION_RESET_SIZE ) != SUCCESS ||
             client.state != CLIENT_STATE_JOINING ) {
            return false;
        }
        client.state = CLIENT_STATE_PLAYING;
        // Every cell of every level, as the server's eye sends them: a chunk
        // outside the world is all zero.
        MeshBuilderSetRebuildSteps( NoRebuild, NoRebuild );
        std::vector<int32_t> values;
        for ( int32_t l = 0; l < CLIENT_WINDOW_LEVELS; l++ ) {
            for ( int32_t k = 0; k < 9; k++ ) {
                for ( int32_t j = 0; j < 9; j++ ) {
                    for ( int32_t i = 0; i < 9; i++ ) {
                        const int32_t x = ( body.cx >> l ) + i - 4, y = ( body.cy >> l ) + j - 4,
                                      z = ( body.cz >> l ) + k - 4;
                        const ucid_t id = { (int16_t)x, (int16_t)y, (int16_t)z, (int16_t)l };
                        if ( UcidIsInWorld( &server.world, &id ) ) {
                            if ( !ChunkValues( &id, &values ) ) return false;
                        } else {
                            values.assign( CLIENT_CHUNK_BLOCKS, 0 );
                        }
                        std::vector<uint8_t> m;
                        PutI32( &m, SERVER_MESSAGE_EYE_SENSOR );
                        PutI32( &m, x - ( spawn.cx >> l ) );
                        PutI32( &m, y - ( spawn.cy >> l ) );
                        PutI32( &m, z - ( spawn.cz >> l ) );
                        PutI32( &m, l );
                        for ( int32_t v : values ) PutI32( &m, v );
                        if ( ClientInterpretMessage( m.data(), (int32_t)m.size() ) != SUCCESS ) return false;
                    }
                }
            }
            if ( ClientChunkUpdateBuild() != SUCCESS ) return false;
        }
        MeshBuilderSetRebuildSteps( nullptr, nullptr );
        return true;
    }();
    return up;
}

#endif
