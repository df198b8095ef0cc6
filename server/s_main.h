// The server: the record of the server thread's half of the game, the thread's
// entry and its main loop.
//
// The thread creates the server, joins its end of the message layer to the
// client's, runs 15 ms passes until the main thread asks it to stop, saves and
// quits the game in progress, and destroys the server. A pass that fails ends
// the loop at once: nothing is saved, and the thread reports its failure
// beside its STOPPED state for the main thread to tell the player.
//
// One pass (ServerMainLoopPass):
//   1  the world's state at the start noted
//   2  the clock: while the world runs and the connection is not blocked, the
//      tick advances by 1 (2 while every player sleeps)
//   3  the client's messages received and interpreted
//   4  the world simulated (running, not blocked); a replay step pauses after
//   5  the output to the players, unless the connection is blocked
//   6  the players who died or left let go
//   7  the network flushed
//   8  the work time measured
//   9  the load sampled, only with the world running at both ends of the pass
//      and nothing blocked
//   10 the rest of the tick asleep (none while fast-forwarding)
//   11 the next pass measured from here; the pass counted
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

struct InteractiveSocket;

#define SERVER_MANIFEST_FILE "data\\manifest.txt"

// One simulation tick.
#define SERVER_TICK_MILLISECONDS 15

// The sounds that the simulation gives to walking, eating, swinging, cutting
// and falling, as manifest patterns ("**" takes any numbered variant).
#define SERVER_SOUND_PATTERN_QTY 6
#define SERVER_SOUND_STEP 0
#define SERVER_SOUND_EATING 1
#define SERVER_SOUND_SWOOSH 2
#define SERVER_SOUND_CUTTING 3
#define SERVER_SOUND_GROUND_HIT 4
#define SERVER_SOUND_METAL_ON_STONE 5

// The interface icons that the server's menus and heads-up display name.
#define SERVER_ICON_QTY 5
#define SERVER_ICON_GRIMOIRE 0
#define SERVER_ICON_OWN_SPELLS 1
#define SERVER_ICON_KEY_LEFT_CLICK 2
#define SERVER_ICON_KEY_RIGHT_CLICK 3
#define SERVER_ICON_KEY_SHIFT 4
// The three key pictures of the HUD's trigger lines.
#define SERVER_ICON_PATH_KEY_LEFT_CLICK "data\\images\\ui\\key_left_click.png"
#define SERVER_ICON_PATH_KEY_RIGHT_CLICK "data\\images\\ui\\key_right_click.png"
#define SERVER_ICON_PATH_KEY_SHIFT "data\\images\\ui\\key_shift.png"

// What the player reads when the server thread stopped after an error: the
// text, then the error trace. The program then exits with this code.
#define SERVER_FAILURE_TEXT "The server stopped after an error."
#define SERVER_FAILURE_CAPTION "Veldmoor stopped"
#define SERVER_FAILURE_EXIT_CODE 1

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
    MTimer *thread_timer;  // the server thread's profiling timer, from its start
    network_connection_t nc;  // the server's end of the message layer
    uint64_t pass_counter;
    uint64_t tick;  // the world's 64-bit tick
    server_analytics_t analytics;  // the load of each pass, posted as "run_end"
    server_settings_t settings;
    MString sound_patterns[ SERVER_SOUND_PATTERN_QTY ];  // SERVER_SOUND_*
    DezavElementStatic dezav_elements;
    MString icon_paths[ SERVER_ICON_QTY ];  // SERVER_ICON_*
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
// Builds the server, in this order: the server log ("server.log" in the logs
// folder), the two instruction sets, the skill tree, the static simulation
// data (the sound patterns, the dezav element names), the icon paths, the
// resource manifest, the chunk saver, the world (with its sockets and script
// hosts), the simulation step context, the load record, the simulation
// self-check, the network end and the assertion hook. The self-check runs
// before the network end: no player may reach a server whose terrain
// simulations fail it. The first step that fails adds a frame naming it (the
// log's path, or the world's problems), writes the trace to the log when it is
// open, and destroys everything made so far (ServerDestroy). 0/1.
int32_t ServerCreate( server_t *server_record );
// Frees what ServerCreate made and puts the record back to ServerInit's state;
// harmless on a server that was only initialised or half built, and twice.
void ServerDestroy( server_t *server_record );
// Runs passes while the state is RUNNING, then saves and quits the game that
// runs. 0, or 1 after a failed pass (nothing saved then) or a failed save.
int32_t ServerMainLoop( server_thread_parameters *parameters );
// One pass of the main loop: the world state noted, ServerRunPass, the
// network flushed (SendPackets), the pass's work time measured and counted in
// the load histogram (ServerAnalyticsRecordPass), the sleep for what is left
// of the tick when sleep is true (ServerPassSleepMilliseconds), the next
// pass's work measured from here, the pass counter raised. A failed step ends
// the pass at once. 0, or 1 with the trace.
int32_t ServerMainLoopPass( bool sleep );
// The rest of a 15 ms tick after a pass that worked work_milliseconds: 15 -
// (int)( work + 1 ) when positive (a partial millisecond counts whole, so a
// pass never sleeps past its tick), else 0; always 0 while fast-forwarding.
int32_t ServerPassSleepMilliseconds( double work_milliseconds, bool fast_forward );
// The game's part of one pass: the clock (ServerAdvanceClock), the client's
// messages, the simulation (ServerSimulatePass), the output to the players
// (ServerSendOutput), then the players who died or left in it let go. 0, or 1
// with the trace.
int32_t ServerRunPass( void );
// What a pass sends to the players, unless the connection is still blocked
// (send_blocked 1): the server's send queue, oldest first (ServerSendQueued);
// a refusal there blocks the connection again. A connection freed since (2)
// counts as unblocked from here. 0/1.
int32_t ServerSendOutput( void );
// While the world runs and the client keeps up: the tick increment (2 while
// fast-forwarding, else 1) added to the tick, 1 to the step counter.
void ServerAdvanceClock( void );
// A running world simulated (WorldSimulate). Then a saver that failed to
// save stops the game: every player reads GAME_SAVER_FAILURE_TEXT and the
// world is suspended, so nothing more is played that could not be kept.
// 0, or 1 with the trace.
int32_t ServerSimulatePass( void );
// Opens client menu `menu` on the socket's client, paused: {17, menu, 1},
// queued for the pass's output (ServerQueueSend). 0/1.
struct InteractiveSocket;
int32_t ServerTriggerClientMenu( const InteractiveSocket *socket, int32_t menu );
#define SERVER_MESSAGE_CLIENT_MENU 17
#define SERVER_MESSAGE_ACCEPT_CONNECTION 9
#define SERVER_MESSAGE_ERROR 19
// The receive callback of the server's network end: one whole message from
// the client (int32 type, then the body), checked before any use
// (ClientMessageRead); a refused one is dropped, logged and counted
// (ServerRefuseClientMessage) and the pass goes on. Then:
//
//   connect   with no socket yet, no game and a free slot: the socket opened
//             and reply 9; otherwise refused
//   load      ServerLoadRequest with the mode; one from a socket that is not
//             connected is refused
//   join      no game: reply {19, 3}; a socket not connected or with a body:
//             refused and {19, 3}; else joining, its chunks loaded around it
//   ready     no game: reply {19, 4}; a socket not joining: refused and
//             {19, 4}; else its body (the saved one found by the join, or a
//             new one at the spawn) bound, and ServerStartOrResume
//   realtime  in a running world, to a playing socket with a body: the
//             flags replaced, the look deltas added; dropped otherwise
//   command   ServerProcessCommand
//
// 0, or 1 after a failure of the program (the pass fails).
int32_t ServerInterpretMessage( const uint8_t *payload, int32_t size );
// The texts a player reads on the console when there is no game to load.
#define SERVER_NO_SAVED_GAME_TEXT "There is no saved game.\n"
#define SERVER_LOAD_ERROR_TEXT "Error loading the game.\n"
// The answers to a load request that does not fit the game's state.
#define SERVER_NO_GAME_TO_RESPAWN_TEXT "There is no game to respawn.\n"
#define SERVER_GAME_ALREADY_RUNNING_TEXT "A game is already running.\n"
// What the player reads when its body finds no room at the spawn.
#define SERVER_COULD_NOT_PLACE_TEXT "Could not place the player.\n"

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
// Then the world is suspended and every socket that takes part (neither
// empty nor restored) is sent its position reset (message 10). Without a
// game to load, the connected sockets read why and are sent the stop
// message (11) instead. A mode the state does not allow is fatal: requests
// from a client go through ServerLoadRequest. 0/1.
int32_t ServerLoadOrNewOrRespawn( int32_t mode );
// A client's load request (message 2) from its socket. A socket that is not
// connected, or a mode outside 0 .. 2, is an invalid message (*invalid; the
// caller refuses it). A new game or a load while a game is loaded that
// nobody joins or plays (its player died) saves and quits that game first,
// without sending the requester back to its menu; while somebody is in the
// game the requester reads "A game is already running.\n". A respawn needs
// the suspended game of the first socket with nobody in it, else the
// requester reads "There is no game to respawn.\n". A refused request sends
// the stop message (11) to the requester only. 0/1.
int32_t ServerLoadRequest( InteractiveSocket *socket, int32_t mode, bool *invalid );
// Writes the text to the console of every connected socket and sends each
// the stop message (11): their game does not start. 0/1.
int32_t ServerAbandonJoining( const char *message );
// Ends the game in progress (nothing without one): the "run_end" event, the
// world's state and the four players go into the save file's header with
// the last save (a player without a body keeps its place with no body), the
// players' entities stay in the world, no longer interactive, every player's
// context lets go, every chunk is saved and unloaded and the file closed; the
// sockets that played are connected again, the restored ones emptied, every
// socket's vision starts afresh, and every connected or stopping socket is
// sent the stop message (11). The world is left saving (the stop of the
// players ends it in the same pass). 0/1.
int32_t ServerWorldSaveAndQuit( void );
// The four saved players of the header (44 bytes each) from the sockets.
void SaveInteractiveSockets( uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ] );
// The server thread's entry; its argument is the server_thread_parameters.
// STARTING, the thread's timer, ServerCreate (FAILED after a failure), the
// server's end joined to the client's, the self-tests' report into the server
// log, RUNNING, then ServerThreadServe.
void ServerThreadMain( void *parameters );
// The rest of the thread's life once it runs: the main loop; after a failed
// pass "The server stopped after an error." and the trace go to the server
// log and the failure flag is set; the server destroyed; STOPPED, the last
// write of the thread.
void ServerThreadServe( server_thread_parameters *parameters );
// The main thread's end of the server thread: a running thread is asked to
// stop, a started one awaited until STOPPED (the client must outlive it: the
// server's end reads the client's ring until then). When the thread stopped
// after an error, the player reads SERVER_FAILURE_TEXT and the trace (a box,
// standard error without a display) and the exit code becomes
// SERVER_FAILURE_EXIT_CODE; otherwise it stays exit_code.
int32_t ServerThreadStopAndWait( server_thread_parameters *parameters, int32_t exit_code );
// What the player reads after a failed server thread: SERVER_FAILURE_TEXT, a
// line break, the error trace. 0/1.
int32_t ServerFailureText( MString *text );

// Stand-ins for the tests, never set in a game: NULL runs the simulation's own
// step. The simulation self-check of ServerCreate, and the world's step of
// ServerSimulatePass.
extern int32_t ( *server_simulation_lab_test )( void );
extern int32_t ( *server_world_simulate_test )( World *world );
// Installed as the fatal-assertion hook while the server exists: saves what the
// players would lose. 0 when done (a problem is described in error_string), 1
// when it failed. The assertion may come from any thread (the saver, the
// client): the hook reads the player slots only while it holds them, waiting
// at most server_slots_hook_wait_milliseconds for the server thread to let
// go; a server that does not (it may be waiting for the very thread that
// asserted) leaves the replays unsaved and SERVER_SLOTS_BUSY_TEXT in
// error_string, never a process that hangs.
int32_t ServerAssertionHook( MString *error_string );
#define SERVER_SLOTS_BUSY_TEXT "The players' replays were not saved: the server thread kept the player slots."
extern int32_t server_slots_hook_wait_milliseconds;

// The player slots (the world's interactive sockets) belong to the server
// thread, which holds them through each pass, its creation, its save and
// quit and its destruction; another thread reads them only while it holds
// them. A thread may take them again while it holds them (each lock needs its
// own unlock). Waits sleep about 1 ms between tries.
void ServerSlotsLock( void );
void ServerSlotsUnlock( void );
// Takes the slots unless another thread keeps them for longer than the wait
// (0: one try). True when taken (then ServerSlotsUnlock gives them back).
bool ServerSlotsLockWithin( int32_t milliseconds );
// Whether the calling thread holds the slots.
bool ServerSlotsHeld( void );
