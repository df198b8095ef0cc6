// The world that the save-file targets read into: created once per process,
// as the server creates it (block forms, matters, script tables, manifest,
// skill tree, models, structure templates, pools), on the repository's data/, with its games folder in the
// target's own temporary folder. No game is started: the readers need the
// pools and the tables, not chunks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cs_cube_manipulation.h"
#include "cs_ms_static.h"
#include "cs_process.h"
#include "cs_threads.h"
#include "fuzz_support.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_world_generation.h"

inline World *FuzzWorldUp() {
    static World *world = [] {
        FuzzCoreUp();
        if ( MThreadGetId() < 0 ) {
            MThreadStart( THREAD_ID_SERVER );
        }
        if ( MArraySize( &app.blocks ) == 0 && CubeDefsCreate() != SUCCESS ) {
            abort();
        }
        if ( MatterStaticCreate() != SUCCESS ) {
            abort();
        }
        if ( parser_static.builtin_vm_types.nb_elements == 0 && ParserStaticCreate() != SUCCESS ) {
            abort();
        }
        server.settings = { 0, false, 0.0f, false, false, false, true };
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        ManifestInit( &server.manifest );
        if ( ManifestCreate( &server.manifest, MSTRING_LITERAL( SERVER_MANIFEST_FILE ) ) != SUCCESS ) {
            abort();
        }
        const std::string games = FuzzTempDir() + "/games";
        std::filesystem::create_directories( games );
        FuzzText folder( games.c_str(), games.size() );
        FuzzText problems;
        // The server builds its skill tree before the world: the books of the
        // structure templates name its levels.
        SkillTreeInit( &server.skill_tree );
        if ( SkillTreeCreate( &server.skill_tree ) != SUCCESS ) {
            abort();
        }
        WorldInit( &server.world );
        if ( WorldCreate( &server.world, 0, &folder.s, &problems.s ) != SUCCESS ) {
            abort();
        }
        return &server.world;
    }();
    return world;
}
