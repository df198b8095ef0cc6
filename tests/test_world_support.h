// TestWorld: a fixture that gives a test the server's world, as the server
// makes it, and checks at the end that the world gave back every byte it took.
//
//   SetUp      the core services, the calling thread registered as the server
//              thread, the block-form catalogue (built once per process, as
//              the application does at start-up: column generation reads the
//              surface forms), the server's settings at their start values, the
//              server's skill tree, the world reset and created on the
//              repository's data/ (or DataRoot()), with its games folder in a
//              fresh temporary folder, and the chunk saver thread started (no
//              save file is open: a suite that wants one calls GameSaverNew or
//              GameSaverOpenExisting)
//   NewGame()  the preparation of a new game's top levels
//   UniformColumn  a column chunk with its maps, then one floor and form everywhere
//   AddPlayer( x, z )
//              the first empty socket made a playing player: a new game
//              when none runs (tick 1), the spawn standing on the terrain at
//              block column (x, z) (default the game's (2038, 2038)), the
//              context around it ordered, waited for and filled, a human
//              placed there and bound to the socket
//   Step( n )  n passes of the game as the main loop runs them: each advances
//              the tick (by the increment) and the step counter while the
//              world runs, then simulates it, then fills and sends the
//              players' sensors (ServerPostUpdatedWorld: without a client
//              joined they count as sent, so each pass's vision starts
//              empty); the HUD messages stay queued for the test to read; a
//              suspended world (a game just made) is started in the first
//              pass after its clock step, as the player's start message
//              does, so that pass simulates the game's tick 1
//   Pass()     one whole pass of the main loop, as the server thread runs it
//              but without its sleep: the clock, the client's messages, the
//              simulation, the output to the players, the leaving players,
//              the network flushed, the pass's load sampled. The world's
//              state is left as the pass leaves it (nothing is started). The
//              server's load record is made at the first Pass() of a test
//              (and freed at its end), so that a suite that resets the
//              timers in its own set-up holds none of them then.
//   ReleasePlayers()
//              what save and quit does to the players AddPlayer made: the
//              entities stay in the world, no longer interactive, and the
//              contexts let go (TearDown runs it)
//   The server's simulation context and its network end (memory transport,
//              no client: what the server sends stays queued, readable in
//              server.nc.outgoing) are made for every test.
//   TearDown   save and quit (when a game was started), the saver stopped, the
//              world and the skill tree destroyed, then the tracked allocations
//              and releases of the server thread and the saver since SetUp must
//              balance, in count and in bytes (what one allocates the other may
//              free)
//
// A suite that needs an altered copy of the game data overrides DataRoot()
// with the folder that holds its data/; one whose data must be refused
// overrides CreationMustSucceed() and reads CreationResult() and
// CreationTrace() (the error trace, emptied just before the creation).
// The server's manifest is loaded from the data before the world and freed
// after it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_ms_static.h"
#include "cs_process.h"
#include "cs_mstring.h"
#include "cs_mtimer.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_network.h"
#include "cs_threads.h"
#include "s_chunk_2d.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_entity_modify.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_sensor.h"
#include "s_send_queue.h"
#include "s_world_generation.h"
#include "test_support.h"

// The player's console lines are the HUD messages of type
// HUD_MESSAGE_TYPE_CONSOLE, among the notices: their count, the n-th line,
// the lines from the n-th on, and all lines taken out (the notices stay).
inline int32_t ConsoleLineCount( const InteractiveSocket *socket ) {
    int32_t count = 0;
    for ( int32_t i = 0; i < MArraySize( &socket->hud_messages ); i++ ) {
        count += MARRAY_AT( &socket->hud_messages, server_hud_message_t, i ).type == HUD_MESSAGE_TYPE_CONSOLE;
    }
    return count;
}

inline std::vector<std::string> ConsoleLines( const InteractiveSocket *socket, int32_t from = 0 ) {
    std::vector<std::string> lines;
    int32_t n = 0;
    for ( int32_t i = 0; i < MArraySize( &socket->hud_messages ); i++ ) {
        const server_hud_message_t *message = &MARRAY_AT( &socket->hud_messages, server_hud_message_t, i );
        if ( message->type == HUD_MESSAGE_TYPE_CONSOLE && n++ >= from ) {
            lines.emplace_back( MStringText( &message->text ) );
        }
    }
    return lines;
}

inline std::string ConsoleLine( const InteractiveSocket *socket, int32_t n ) {
    const std::vector<std::string> lines = ConsoleLines( socket, n );
    EXPECT_FALSE( lines.empty() ) << "no console line " << n;
    return lines.empty() ? std::string() : lines[ 0 ];
}

inline void ConsoleClear( InteractiveSocket *socket ) {
    MArray *messages = &socket->hud_messages;
    for ( int32_t i = MArraySize( messages ) - 1; i >= 0; i-- ) {
        if ( MARRAY_AT( messages, server_hud_message_t, i ).type == HUD_MESSAGE_TYPE_CONSOLE ) {
            MArrayRemoveRange( messages, i, i );
        }
    }
}

// The profiling timers and the counter's frequency, once per program, as the
// application's start-up sets them: the server's load record takes a timer.
inline void TestTimersUp() {
    static const bool timers_up = ( MTimeInit(), true );
    ASSERT_TRUE( timers_up );
}

// What start-up builds before the server thread creates a server, once per
// program: the calling thread made the server thread, the worker table, the
// block definitions, the matter table (before any model names a matter) and
// the script toolchain's tables (before the libraries compile).
inline void TestServerTablesUp() {
    TestCoreUp();
    if ( MThreadGetId() < 0 ) {
        MThreadStart( THREAD_ID_SERVER );
    }
    if ( workers == NULL ) {
        ASSERT_EQ( SUCCESS, MWorkerTableCreate() );
    }
    if ( MArraySize( &app.blocks ) == 0 ) {
        ASSERT_EQ( SUCCESS, CubeDefsCreate() );
    }
    static const bool matters_built = MatterStaticCreate() == SUCCESS;
    ASSERT_TRUE( matters_built );
    if ( parser_static.builtin_vm_types.nb_elements == 0 ) {
        ASSERT_EQ( SUCCESS, ParserStaticCreate() );
    }
}

// The server's log goes to a file of the test's while it lives.
class ServerLogFile : public TestLogFile {
  public:
    ServerLogFile() : TestLogFile( &server.log, "server.log" ) {}
};

class TestWorld : public ::testing::Test {
  protected:
    // The folder whose data/ the world reads.
    virtual std::string DataRoot() { return TestSourceDir(); }

    World *world() { return &server.world; }
    // False for a suite that expects the creation to fail.
    virtual bool CreationMustSucceed() { return true; }
    // Changes to the server's start settings that the world must be created
    // with (they are reset before each world).
    virtual void AdjustSettings() {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( TestServerTablesUp() );
        previous_directory_ = std::filesystem::current_path();
        std::filesystem::current_path( DataRoot() );
        // A fresh trace, so that what the creation reports is all there is in it.
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        games_folder_ = TestTempDir() + "/games";
        std::filesystem::create_directories( games_folder_ );
        // The server's save file goes to the test's games folder.
        MStringInit( &games_folder_text_ );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &games_folder_text_, games_folder_.c_str() ) );
        server.games_folder = &games_folder_text_;
        AllocationTotals( &allocations_before_, &releases_before_, &allocated_bytes_before_,
                          &released_bytes_before_ );

        server.settings = { 0, false, 0.0f, false, false, false, true };
        AdjustSettings();
        SimulationThreadInit( &server.simulation_thread );
        ASSERT_EQ( SUCCESS, SimulationThreadCreate( &server.simulation_thread ) );
        NetworkInit( &server.nc );
        network_created_ = true;
        ASSERT_EQ( SUCCESS, NetworkCreate( &server.nc, nullptr, ServerInterpretMessage, NETWORK_ROLE_SERVER,
                                           MUTEX_SERVER_TRANSPORT_RING ) );
        ManifestInit( &server.manifest );
        manifest_loaded_ = true;
        ASSERT_EQ( SUCCESS, ManifestCreate( &server.manifest, MSTRING_LITERAL( SERVER_MANIFEST_FILE ) ) )
            << "the manifest could not be read";
        // The server builds its skill tree before the world: the books of the
        // structure templates name its levels.
        SkillTreeInit( &server.skill_tree );
        skill_tree_created_ = true;
        ASSERT_EQ( SUCCESS, SkillTreeCreate( &server.skill_tree ) );
        WorldInit( world() );
        MString games;
        MString problems;
        MStringInit( &games );
        MStringInit( &problems );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &games, games_folder_.c_str() ) );
        creation_result_ = WorldCreate( world(), 0, &games, &problems );
        creation_trace_ = ErrorText();
        world_problems_ = MStringText( &problems );
        MStringDestroy( &games );
        MStringDestroy( &problems );
        // What a failed creation built is freed by WorldDestroy too.
        created_ = true;
        if ( CreationMustSucceed() ) {
            ASSERT_EQ( SUCCESS, creation_result_ ) << "the world could not be created: " << creation_trace_;
        }
        ASSERT_EQ( SUCCESS, GameSaverCreate( &server.game_saver ) );
    }

    // Starts a new game: the world must not be in one.
    void NewGame() {
        ASSERT_EQ( WORLD_STATE_NONE, world()->state );
        bool ready = false;
        ASSERT_EQ( SUCCESS, WorldTopLevelLoadOrGenerate( world(), &ready ) );
        ASSERT_TRUE( ready );
        world()->state = WORLD_STATE_SUSPENDED;
    }

    // A level-m column chunk (mode 3, all layers) with its maps, then overwritten with one floor
    // and one form for every column.
    Chunk2d *UniformColumn( int cx, int cz, int m, int32_t floor, uint8_t form ) {
        ucid_t ucid = { (int16_t)cx, -1, (int16_t)cz, (int16_t)m };
        Chunk2d *col = nullptr;
        EXPECT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &col,
                                                        CHUNK2D_LAYERS_ALL, 0 ) );
        if ( col == nullptr ) {
            return nullptr;
        }
        for ( int k = 0; k < 256; k++ ) {
            col->column_heights[ k ] = (uint32_t)floor | ( (uint32_t)( floor + 1 ) << 16 );
            col->chosen_forms[ k ] = form;
        }
        col->terrain_y_min = floor;
        col->terrain_y_max = floor + ( 1 << m );
        col->terrain_y_solid = ( ( floor >> m ) << m ) - 2;
        return col;
    }

    InteractiveSocket *AddPlayer( int32_t x = SERVER_SPAWN_BLOCK_X, int32_t z = SERVER_SPAWN_BLOCK_Z ) {
        InteractiveSocket *socket = nullptr;
        for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY && socket == nullptr; i++ ) {
            if ( world()->interactive_sockets[ i ].state == IS_STATE_EMPTY ) {
                socket = &world()->interactive_sockets[ i ];
                added_players_ |= 1 << i;
            }
        }
        EXPECT_NE( nullptr, socket ) << "every socket is taken";
        if ( socket == nullptr ) {
            return nullptr;
        }
        socket->state = IS_STATE_CONNECTED;
        if ( world()->state == WORLD_STATE_NONE ) {
            const int32_t started = ServerLoadOrNewOrRespawn( SERVER_LOAD_NEW_GAME );
            EXPECT_EQ( SUCCESS, started ) << ErrorText();
            if ( started != SUCCESS ) {
                return nullptr;  // no world to join
            }
        }
        JoinSocket( socket, x, z );
        return socket;
    }

    // The join of a connected socket at block column (x, z): its spawn
    // there, its context ordered, waited for and filled, a body placed and
    // bound to it.
    void JoinSocket( InteractiveSocket *socket, int32_t x, int32_t z ) {
        EXPECT_EQ( SUCCESS, InteractiveSocketAssignOriginalSpawnPosition( socket, x, z ) );
        socket->state = IS_STATE_JOINING;
        neid_t neid = { nullptr, -1, 0 };
        EXPECT_EQ( SUCCESS, InteractiveSocketPrepareActiveContextInitial( socket ) );
        EXPECT_EQ( SUCCESS, InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &neid ) );
        EXPECT_EQ( SUCCESS, InteractiveSocketAssignMonster( socket, &neid ) );
    }

    void Step( int32_t n = 1 ) {
        for ( int32_t i = 0; i < n; i++ ) {
            ServerAdvanceClock();
            if ( world()->state == WORLD_STATE_SUSPENDED ) {
                world()->state = WORLD_STATE_RUNNING;
            }
            ASSERT_EQ( SUCCESS, ServerSimulatePass() ) << "pass " << i << ": " << ErrorText();
            if ( ( world()->state == WORLD_STATE_RUNNING || world()->state == WORLD_STATE_SUSPENDED ) &&
                 server.nc.send_blocked != 1 ) {
                const bool freed = server.nc.send_blocked == 2;
                server.nc.send_blocked = 0;
                ASSERT_EQ( SUCCESS, ServerPostUpdatedWorld( freed ) ) << "pass " << i << ": " << ErrorText();
            }
        }
    }

    void Pass() {
        if ( server.analytics.timer == nullptr ) {
            ASSERT_NO_FATAL_FAILURE( TestTimersUp() );
            ServerAnalyticsInit( &server.analytics );
            ASSERT_EQ( SUCCESS, ServerAnalyticsCreate( &server.analytics ) );
            load_record_created_ = true;
        }
        ASSERT_EQ( SUCCESS, ServerMainLoopPass( false ) ) << ErrorText();
    }

    void ReleasePlayers() {
        for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
            if ( ! ( added_players_ & ( 1 << i ) ) ) {
                continue;
            }
            InteractiveSocket *socket = &world()->interactive_sockets[ i ];
            if ( socket->state == IS_STATE_PLAYING && NeidIsValid( &socket->monster_neid ) ) {
                const neid_t neid = socket->monster_neid;
                EXPECT_EQ( SUCCESS, EntityModifyRemoveFlagInteractive( &neid, MAKE_NON_INTERACTIVE_ON_EXIT ) );
            }
            InteractiveSocketClearOldActiveContext( socket, nullptr );
            socket->monster_neid = { nullptr, -1, 0 };
            socket->state = IS_STATE_EMPTY;
        }
        added_players_ = 0;
    }

    // Saves and quits the game in progress; nothing to do without one.
    void SaveAndQuit() {
        if ( world()->state == WORLD_STATE_NONE ) {
            return;
        }
        world()->state = WORLD_STATE_SAVING;
        ASSERT_EQ( SUCCESS, GameSaverSaveAllAndClose() );
        world()->state = WORLD_STATE_NONE;
    }

    void TearDown() override {
        if ( created_ ) {
            ReleasePlayers();
            SaveAndQuit();
            GameSaverDestroy( &server.game_saver );
            WorldDestroy( world() );
            created_ = false;
        }
        if ( network_created_ ) {
            NetworkDestroy( &server.nc );
            NetworkInit( &server.nc );
            network_created_ = false;
        }
        SimulationThreadDestroy( &server.simulation_thread );
        // What a test left waiting for the client goes with the test.
        ServerQueueEmpty();
        server_send_refuse_test = false;
        if ( load_record_created_ ) {
            ServerAnalyticsDestroy( &server.analytics );
            load_record_created_ = false;
        }
        if ( skill_tree_created_ ) {
            SkillTreeDestroy( &server.skill_tree );
            skill_tree_created_ = false;
        }
        if ( manifest_loaded_ ) {
            ManifestDestroy( &server.manifest );
            ManifestInit( &server.manifest );
            manifest_loaded_ = false;
        }
        std::filesystem::current_path( previous_directory_ );
        int32_t allocations = 0;
        int32_t releases = 0;
        uint64_t allocated_bytes = 0;
        uint64_t released_bytes = 0;
        AllocationTotals( &allocations, &releases, &allocated_bytes, &released_bytes );
        if ( counted_too_ >= 0 ) {
            AddThreadCounts( counted_too_, &allocations, &releases, &allocated_bytes, &released_bytes, 1 );
        }
        EXPECT_EQ( allocations - allocations_before_, releases - releases_before_ )
            << "allocations and releases of the test do not balance";
        EXPECT_EQ( allocated_bytes - allocated_bytes_before_, released_bytes - released_bytes_before_ )
            << "bytes allocated and released by the test do not balance";
        server.games_folder = &app.path_games;
        MStringDestroy( &games_folder_text_ );
        // A new game's file runs to a few hundred megabytes: it goes with a
        // case that passed, not at the program's exit, so that a program of
        // many cases beside others in a parallel run does not fill the disk.
        if ( ! ::testing::Test::HasFailure() ) {
            std::error_code ec;
            std::filesystem::remove_all( games_folder_, ec );
        }
    }

    // The counts of the server thread and the saver together; read while the
    // saver is stopped or idle.
    static void AllocationTotals( int32_t *allocations, int32_t *releases, uint64_t *allocated_bytes,
                                  uint64_t *released_bytes ) {
        *allocations = 0;
        *releases = 0;
        *allocated_bytes = 0;
        *released_bytes = 0;
        for ( int32_t id : { (int32_t)MThreadGetId(), (int32_t)THREAD_ID_WORKER_1 } ) {
            AddThreadCounts( id, allocations, releases, allocated_bytes, released_bytes, 1 );
        }
    }

    static void AddThreadCounts( int32_t id, int32_t *allocations, int32_t *releases, uint64_t *allocated_bytes,
                                 uint64_t *released_bytes, int32_t sign ) {
        const thread_descriptor_t &d = thread_descriptors[ id ];
        *allocations += sign * d.allocation_count;
        *releases += sign * d.release_count;
        *allocated_bytes += (uint64_t)sign * d.allocated_bytes;
        *released_bytes += (uint64_t)sign * d.released_bytes;
    }

    // A thread of the test's own, registered in descriptor thread_id (one
    // that no thread of the game uses meanwhile), whose blocks the test's
    // thread frees or the reverse: from here to the end its counts join the
    // balance. Call before the thread starts.
    void CountThreadToo( int32_t thread_id ) {
        counted_too_ = thread_id;
        AddThreadCounts( thread_id, &allocations_before_, &releases_before_, &allocated_bytes_before_,
                         &released_bytes_before_, 1 );
    }

    // The games folder given to the world.
    const std::string &GamesFolder() const { return games_folder_; }
    // What the world's creation reported about the script libraries.
    const std::string &WorldProblems() const { return world_problems_; }
    int32_t CreationResult() const { return creation_result_; }
    const std::string &CreationTrace() const { return creation_trace_; }

  private:

    std::filesystem::path previous_directory_;
    std::string games_folder_;
    MString games_folder_text_ = { 0, 0, nullptr };
    std::string world_problems_;
    std::string creation_trace_;
    int32_t creation_result_ = 1;
    bool created_ = false;
    bool manifest_loaded_ = false;
    bool network_created_ = false;
    int32_t added_players_ = 0;  // bit i: AddPlayer took socket i
    bool skill_tree_created_ = false;
    bool load_record_created_ = false;
    int32_t counted_too_ = -1;
    int32_t allocations_before_ = 0;
    int32_t releases_before_ = 0;
    uint64_t allocated_bytes_before_ = 0;
    uint64_t released_bytes_before_ = 0;
};
