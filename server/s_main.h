// The server: the record of the server thread's half of the game, the thread's
// entry and its main loop.
//
// For now the server comes up, runs its 15 ms passes until it is asked to stop,
// and goes down again; the world, the players and the connection to the client
// join the pass as they land.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_manifest.h"
#include "cs_network.h"
#include "cs_process.h"
#include "s_entity_static.h"
#include "s_sentient_instruction_set.h"
#include "s_server_analytics.h"
#include "s_sim_thread.h"
#include "s_skill_tree.h"
#include "s_world_generation.h"

#define SERVER_MANIFEST_FILE "data\\manifest.txt"

// One simulation tick.
#define SERVER_TICK_MILLISECONDS 15

// Switches of world generation and development, set once by ServerInit.
struct server_settings_t {
    int32_t world_mode;           // 0: the normal world
    bool flat_world;              // every height sample 512
    float test_wave_amplitude;    // 0: no test wave
    bool dump_global_maps;        // global map images after the top level
    bool global_map_debug;        // any global-map debug option
    bool starter_stone_grid;
    bool enable_main_procedures;  // sentient entities start their main procedure
    // Structure templates: each one of the world mode once next to the
    // centre, those of mode 0 at random, and their entities when drawn.
    bool place_centre_templates = true;
    bool place_random_templates = true;
    bool place_template_entities = true;
    // Every instance placed paints its footprint into the world's global
    // map picture; on only with the application's debug flag.
    bool draw_templates_in_global_map = false;
    // Scripts may use the debug instructions, which bypass the game's rules:
    // on only with the application's debug flag, or in tests.
    bool debug_instructions = false;
};

struct server_t {
    FILE *log;
    network_connection_t nc;  // the server's end of the message layer
    uint64_t pass_counter;
    uint64_t tick;  // the world's 64-bit tick
    server_analytics_t analytics;  // the load of each pass, posted as "run_end"
    server_settings_t settings;
    DezavElementStatic dezav_elements;
    // The server command set, loaded first, then the sentient set, built
    // before the skill tree: the tree gates its instructions by their names
    // in this set and points at it.
    InstructionSet server_instruction_set;
    InstructionSet sentient_instruction_set;
    // "replay_step" asked for one tick: the main loop pauses after it.
    bool pause_after_step;
    SkillTree skill_tree;  // read by the books of the structure templates
    Manifest manifest;  // the resource manifest: icons and sounds by resource id
    World world;
    game_saver_t game_saver;  // the chunk saver thread and what is handed to it
    SaveFile savefile;        // the save file; mutex 14
    const MString *games_folder;  // where the save file lives: the application's games folder
    simulation_thread_t simulation_thread;  // what the chunk steps work with
};

extern server_t server;

// A game's start (ServerLoadOrNewOrRespawn).
#define SERVER_LOAD_NEW_GAME 0
#define SERVER_LOAD_SAVED_GAME 1
#define SERVER_LOAD_RESPAWN 2

// The first spawn of a new game stands on the terrain at this block column.
#define SERVER_SPAWN_BLOCK_X 2038
#define SERVER_SPAWN_BLOCK_Z 2038

// A new game's day clock.
#define NEW_GAME_DAY 1
#define NEW_GAME_DAYTIME 0.25f
#define NEW_GAME_AMBIENT_TEMPERATURE 6.5f

// The clock a saved game may hold. A game starts at tick 1 and, two ticks a
// pass at most, would need a hundred million years to reach 2^62; from there
// every sum the game makes with the clock (a pass, a lifetime, a sound's end)
// stays far from the int64 limit. The day count starts at 1 and grows by one
// every 96,000 ticks or so; 2^30 days leave the same room.
#define SAVED_GAME_TICK_MAX ( (int64_t)1 << 62 )
#define SAVED_GAME_DAY_MAX ( (int32_t)1 << 30 )

// Every field empty; cannot fail. Called by the entry before AppCreate.
void ServerInit( server_t *server_record );
// 0/1; on failure the caller runs ServerDestroy.
int32_t ServerCreate( server_t *server_record );
// Frees what ServerCreate made; harmless on a server that was only initialised.
void ServerDestroy( server_t *server_record );
// Runs passes while the state is RUNNING. 0, or 1 after a failed pass.
int32_t ServerMainLoop( server_thread_parameters *parameters );
// The game's part of one pass: the clock (ServerAdvanceClock), the client's
// messages, the simulation (ServerSimulatePass), then the players who died
// or left in it let go. 0, or 1 with the trace.
int32_t ServerRunPass( void );
// While the world runs and the client keeps up: the tick increment (2 while
// fast-forwarding, else 1) added to the tick, 1 to the step counter.
void ServerAdvanceClock( void );
// A running world simulated (WorldSimulate). Then a saver that failed to
// save stops the game: every player reads GAME_SAVER_FAILURE_TEXT and the
// world is suspended, so nothing more is played that could not be kept.
// 0, or 1 with the trace.
int32_t ServerSimulatePass( void );
// Opens client menu `menu` on the client, paused: {17, menu, 1}. 0/1.
int32_t ServerTriggerClientMenu( int32_t menu );
#define SERVER_MESSAGE_CLIENT_MENU 17
// The receive callback of the server's network end: one whole message from
// the client (int32 type, then the body). 0/1.
int32_t ServerInterpretMessage( const uint8_t *payload, int32_t size );
// The texts a player reads on the console when there is no game to load.
#define SERVER_NO_SAVED_GAME_TEXT "There is no saved game.\n"
#define SERVER_LOAD_ERROR_TEXT "Error loading the game.\n"

// Prepares a game and leaves the world suspended:
//
//   new game  the world (which must have no game) starts at tick 1 with a new
//             save file, its top levels made, the first connected socket's
//             spawn position on the terrain at (2038, 2038), day 1 at a
//             quarter past, 6.5 degrees
//   load      the saved game's file opened, its players given back to the
//             connected sockets with their peer ids (the others reserved),
//             the top levels made and the world's clock, random state and
//             day restored from the file; a connected socket that the file
//             gives no usable player (a saved player that cannot be used is
//             dropped with a log line) gets a new game's spawn; without a
//             file, with an unusable one or with a world state no game can
//             hold (a clock or day count out of their ranges, a daytime
//             outside 0..1, a temperature outside 5..20 degrees, NaN, a
//             fast-forward flag other than 0 or 1) every connected socket
//             reads why on its console, the file stays as it was and the
//             world stays without a game
//   respawn   the suspended world keeps everything; the first socket, which
//             must be connected, keeps its spawn position for a new entity
//
// 0/1.
int32_t ServerLoadOrNewOrRespawn( int32_t mode );
// Ends the game in progress (nothing without one): the world's state and the
// four players go into the save file's header with the last save, the
// players' entities stay in the world, no longer interactive, every chunk is
// saved and unloaded and the file closed; the sockets that played are
// connected again and the world is left saving (the stop of the players ends
// it). 0/1.
int32_t ServerWorldSaveAndQuit( void );
// The four saved players of the header (44 bytes each) from the sockets.
void SaveInteractiveSockets( uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ] );
// The server thread's entry; its argument is the server_thread_parameters.
void ServerThreadMain( void *parameters );
// Installed as the fatal-assertion hook while the server exists: saves what the
// players would lose. 0 when done (a problem is described in error_string), 1
// when it failed.
int32_t ServerAssertionHook( MString *error_string );
