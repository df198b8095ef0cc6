// Start-up shared by the benchmark programs: the thread manager and the error
// log that every core call leans on. Header-only on purpose: each bench/bench_*.cpp
// is a program of its own, so a shared .cpp here would become one too.
#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_ms_static.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_network.h"
#include "cs_threads.h"
#include "cs_terrain.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_persistent_data_3d.h"
#include "s_matter_descriptor.h"
#include "s_sim_thread.h"
#include "s_vision.h"
#include "s_world_generation.h"

// Brings the core up once per program; later calls return the first outcome.
inline bool BenchCoreCreate() {
    static const bool up = [] {
        ThreadManagerInit();
        ErrorInit();
        return ThreadManagerCreate() == SUCCESS && ErrorCreate() == SUCCESS;
    }();
    return up;
}

// For the programs with nothing to report when the core cannot come up.
inline void BenchCoreUp() {
    if ( !BenchCoreCreate() ) {
        abort();
    }
}

// For the world benchmarks, what start-up builds before any world as well: the
// block-form catalogue (a new game's columns pick their surface forms from
// it), the matter table, the script toolchain's tables (models and
// libraries) and the server's manifest, read once from the repository's
// data/. The calling thread becomes the server thread, and the chunk saver
// thread starts (it stays for the program's life, as it does for the server's).
inline void BenchWorldCoreUp() {
    static const bool up = [] {
        if ( !BenchCoreCreate() || MutexArrayCreate() != SUCCESS || CubeDefsCreate() != SUCCESS ||
             MatterStaticCreate() != SUCCESS || ParserStaticCreate() != SUCCESS ) {
            return false;
        }
        ManifestInit( &server.manifest );
        if ( ManifestCreate( &server.manifest, MSTRING_LITERAL( SERVER_MANIFEST_FILE ) ) != SUCCESS ) {
            return false;
        }
        // The server builds its skill tree before any world: the books of the
        // structure templates name its levels.
        SkillTreeInit( &server.skill_tree );
        if ( SkillTreeCreate( &server.skill_tree ) != SUCCESS ) {
            return false;
        }
        MThreadStart( THREAD_ID_SERVER );
        return MWorkerTableCreate() == SUCCESS && GameSaverCreate( &server.game_saver ) == SUCCESS;
    }();
    if ( !up ) {
        abort();
    }
}

// The world benchmarks' server settings (main procedures on, everything else
// off) and a games folder in the system's temporary folder. False when the
// folder's name cannot be held.
inline bool BenchWorldSettingsAndGamesFolder( MString *games ) {
    server.settings = { 0, false, 0.0f, false, false, false, true };
    MStringInit( games );
    return MStringCopyChars( games, std::filesystem::temp_directory_path().c_str() ) == SUCCESS;
}

// The server's world created in the games folder, its problems text dropped:
// the outcome of WorldCreate. The world is left for the caller to destroy.
inline int32_t BenchWorldCreate( const MString *games ) {
    World *world = &server.world;
    WorldInit( world );
    MString problems;
    MStringInit( &problems );
    const int32_t created = WorldCreate( world, 0, games, &problems );
    MStringDestroy( &problems );
    return created;
}

// A new game: the world created and its top levels loaded or generated, then
// suspended. False (and the world destroyed) when either step fails.
inline bool BenchNewGame( const MString *games ) {
    World *world = &server.world;
    bool ready = false;
    if ( BenchWorldCreate( games ) != SUCCESS || WorldTopLevelLoadOrGenerate( world, &ready ) != SUCCESS || !ready ) {
        WorldDestroy( world );
        return false;
    }
    world->state = WORLD_STATE_SUSPENDED;
    return true;
}

// The game saved and closed as save and quit does, then the world destroyed.
inline void BenchEndGame() {
    World *world = &server.world;
    world->state = WORLD_STATE_SAVING;
    GameSaverSaveAllAndClose();
    world->state = WORLD_STATE_NONE;
    WorldDestroy( world );
}

// A game with players, as the main loop runs it: the world created in a
// games folder of the program's own, a new game, and one playing player per
// spawn column (their contexts filled, their humans placed). The game is
// saved and quit, and the world destroyed, when the object goes.
class BenchPlayingGame {
  public:
    bool Start( const std::vector<std::pair<int32_t, int32_t>> &spawns, const char *tag ) {
        BenchWorldCoreUp();
        folder_ = ( std::filesystem::temp_directory_path() /
                    ( std::string( "veldmoor_bench_" ) + tag + "_" + std::to_string( getpid() ) ) )
                      .string();
        std::filesystem::create_directories( folder_ );
        if ( !BenchWorldSettingsAndGamesFolder( &games_ ) || MStringCopyChars( &games_, folder_.c_str() ) != SUCCESS ) {
            return false;
        }
        server.games_folder = &games_;
        World *world = &server.world;
        const int32_t created = BenchWorldCreate( &games_ );
        world_made_ = true;
        SimulationThreadInit( &server.simulation_thread );
        NetworkInit( &server.nc );
        if ( created != SUCCESS || SimulationThreadCreate( &server.simulation_thread ) != SUCCESS ||
             NetworkCreate( &server.nc, nullptr, ServerInterpretMessage, NETWORK_ROLE_SERVER,
                            MUTEX_SERVER_TRANSPORT_RING ) != SUCCESS ) {
            return false;
        }
        for ( size_t i = 0; i < spawns.size(); i++ ) {
            InteractiveSocket *socket = &world->interactive_sockets[ i ];
            socket->state = IS_STATE_CONNECTED;
            if ( world->state == WORLD_STATE_NONE && ServerLoadOrNewOrRespawn( SERVER_LOAD_NEW_GAME ) != SUCCESS ) {
                return false;
            }
            neid_t neid = { nullptr, -1, 0 };
            if ( InteractiveSocketAssignOriginalSpawnPosition( socket, spawns[ i ].first, spawns[ i ].second ) !=
                 SUCCESS ) {
                return false;
            }
            socket->state = IS_STATE_JOINING;
            if ( InteractiveSocketPrepareActiveContextInitial( socket ) != SUCCESS ||
                 InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &neid ) != SUCCESS ||
                 InteractiveSocketAssignMonster( socket, &neid ) != SUCCESS ) {
                return false;
            }
        }
        world->state = WORLD_STATE_RUNNING;
        return true;
    }

    const std::string &Folder() const { return folder_; }

    // One pass of the main loop's game part, as the tests' Step runs it, but
    // without the output step: what the players' senses gathered is taken as
    // a sent position message takes it (TakeGatheredVision).
    static bool Pass() {
        ServerAdvanceClock();
        if ( ServerSimulatePass() != SUCCESS ) {
            return false;
        }
        TakeGatheredVision();
        return true;
    }

    // The senses of a conscious player gather into empty lists, and only
    // what changed since the last position message: the output step's
    // message takes the lists after every pass that simulated. A pass
    // without that step lets them go the same way, so that the next pass's
    // senses find them empty and gather only its own changes.
    static void TakeGatheredVision() {
        World *world = &server.world;
        for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
            InteractiveSocket *socket = &world->interactive_sockets[ i ];
            if ( socket->state != IS_STATE_PLAYING || !NeidIsValid( &socket->monster_neid ) ||
                 !NeidToEcCore( &socket->monster_neid )->conscious ) {
                continue;
            }
            socket_vision_t *vision = &socket->vision;
            MArrayEmpty( &vision->is_visible_entities );
            MArrayEmpty( &vision->removed_chunks );
            MArrayEmpty( &socket->removed_entities[ NEID_LIST_VOLATILE ] );
            MArrayEmpty( &socket->removed_entities[ NEID_LIST_STABLE ] );
            vision->visible_entities_self_idx = -1;
            vision->nb_visible_entities = 0;
            // As the sender takes it: the tick, and the centre the vision was
            // gathered around.
            SocketVisionMessageBuilt( vision );
            SocketVisionSent( vision, world->tick );
        }
    }

    ~BenchPlayingGame() {
        World *world = &server.world;
        if ( world_made_ ) {
            // Save and quit takes the players out and lets the contexts go.
            if ( world->state != WORLD_STATE_NONE ) {
                ServerWorldSaveAndQuit();
                for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
                    world->interactive_sockets[ i ].state = IS_STATE_EMPTY;
                }
                world->state = WORLD_STATE_NONE;
            }
            NetworkDestroy( &server.nc );
            NetworkInit( &server.nc );
            SimulationThreadDestroy( &server.simulation_thread );
            WorldDestroy( world );
        }
        server.games_folder = &app.path_games;
        MStringDestroy( &games_ );
        std::error_code ignored;
        std::filesystem::remove_all( folder_, ignored );
    }

  private:
    std::string folder_;
    MString games_ = { 0, 0, nullptr };
    bool world_made_ = false;
};

// Seconds since start on the steady clock.
inline double SecondsBetween( std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to ) {
    return std::chrono::duration<double>( to - from ).count();
}

inline double Seconds( std::chrono::steady_clock::time_point start ) {
    return std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
}

// The median of the samples (the mean of the middle two for an even count), 0
// for none.
inline double Median( std::vector<double> values ) {
    if ( values.empty() ) {
        return 0.0;
    }
    std::sort( values.begin(), values.end() );
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[ middle ] : 0.5 * ( values[ middle - 1 ] + values[ middle ] );
}

// The machine's one-minute load average, -1 when it cannot be read: printed
// beside figures taken on a shared machine.
inline double LoadAverage() {
    double load = -1.0;
    FILE *file = fopen( "/proc/loadavg", "r" );
    if ( file != nullptr ) {
        if ( fscanf( file, "%lf", &load ) != 1 ) {
            load = -1.0;
        }
        fclose( file );
    }
    return load;
}

// The block values of a chunk, brought to terrain when it is not yet (a
// neighbour outside the generated area): what a chunk message carries.
inline bool ChunkValues( const ucid_t *id, std::vector<int32_t> *values ) {
    Chunk3d *chunk = nullptr;
    if ( Chunk3dGetOrLoadOrGenerate( id, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, CHUNK3D_LAYER_TERRAIN, 1 ) !=
             SUCCESS ||
         chunk == nullptr ) {
        return false;
    }
    if ( !PersistentData3dHasBlocks( &chunk->persistent ) ) {
        values->assign( 4096, TR_TERRAIN_AIR );
        return true;
    }
    const int32_t *blocks = (const int32_t *)chunk->persistent.block_array.elements;
    values->assign( blocks, blocks + 4096 );
    return true;
}

// The surface chunks of a square of side × side level-0 columns centred on
// column (127, 127), which holds the first spawn (2038, 2038): for each column,
// the chunks from its lowest floor to its highest top, brought to the layers
// (z, then x, then y); their ids go to `ids` when given. Returns how many
// were requested, or -1 when generation fails.
inline int64_t BenchGenerateSquare( int side, int32_t layers, std::vector<ucid_t> *ids = nullptr ) {
    int64_t chunks = 0;
    const int first = 127 - side / 2;
    for ( int cz = first; cz < first + side; cz++ ) {
        for ( int cx = first; cx < first + side; cx++ ) {
            const ucid_t column_id = { (int16_t)cx, -1, (int16_t)cz, 0 };
            Chunk2d *column = nullptr;
            if ( Chunk2dGetOrLoadOrGenerate( &column_id, CHUNK_GET_MODE_PERFORM_PREFETCH, &column, CHUNK2D_LAYERS_ALL,
                                             1 ) != SUCCESS ||
                 column == nullptr ) {
                return -1;
            }
            for ( int cy = column->terrain_y_min >> 4; cy <= column->terrain_y_max >> 4; cy++ ) {
                const ucid_t id = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
                Chunk3d *chunk = nullptr;
                if ( Chunk3dGetOrLoadOrGenerate( &id, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, layers, 1 ) !=
                         SUCCESS ||
                     chunk == nullptr ) {
                    return -1;
                }
                if ( ids != nullptr ) {
                    ids->push_back( id );
                }
                chunks++;
            }
        }
    }
    return chunks;
}

// For a drawing benchmark run by hand without a display: runs the program
// once more on a virtual display of its own (`screen` as Xvfb takes it, e.g.
// "-screen 0 1920x1080x24"). Returns only when there is a display already or
// this is the relaunched run; a failed relaunch ends the program.
inline void BenchEnsureDisplay( int argc, char **argv, const char *screen ) {
    if ( getenv( "DISPLAY" ) != nullptr || getenv( "VELDMOOR_BENCH_RELAUNCHED" ) != nullptr ) {
        return;
    }
    setenv( "VELDMOOR_BENCH_RELAUNCHED", "1", 1 );
    setenv( "SDL_AUDIODRIVER", "dummy", 0 );
    const std::string launcher = ( std::filesystem::current_path() / "scripts" / "with_virtual_display" ).string();
    std::vector<char *> args;
    args.push_back( const_cast<char *>( launcher.c_str() ) );
    args.push_back( const_cast<char *>( screen ) );
    for ( int i = 0; i < argc; i++ ) {
        args.push_back( argv[ i ] );
    }
    args.push_back( nullptr );
    execv( launcher.c_str(), args.data() );
    fprintf( stderr, "could not start %s: the benchmark needs a display\n", launcher.c_str() );
    exit( 1 );
}

#endif
