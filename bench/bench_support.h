// Start-up shared by the benchmark programs: the thread manager and the error
// log that every core call leans on. Header-only on purpose: each bench/bench_*.cpp
// is a program of its own, so a shared .cpp here would become one too.
#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_ms_static.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_threads.h"
#include "s_game_saver.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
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

// Seconds since start on the steady clock.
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

#endif
