// The server as its thread creates it, runs it and ends it: the sentient
// instruction set is built first and the skill tree gates its instructions
// against it; a failed step leaves nothing behind; a failed pass stops the
// thread with its failure flag and saves nothing; the main thread's end of the
// thread; the main loop's pass, its sleep and its load samples, seen through a
// scripted client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cs_analytics.h"
#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_menu_definition.h"
#include "cs_ms_static.h"
#include "cs_mtimer.h"
#include "cs_mworker.h"
#include "cs_process.h"
#include "cs_threads.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_savefile.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_hands.h"
#include "s_skill_tree.h"
#include "s_vm_server.h"
#include "test_altered_data.h"
#include "test_client_support.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

// The chunk saver runs beside the death tests: each child starts afresh.
::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// What the application brings up before it starts the server thread, and the
// folders the server writes to (its log and its games) in a fresh folder.
class ServerCreation : public ::testing::Test {
  protected:
    // The folder whose data/ the server reads.
    virtual std::string DataRoot() { return TestSourceDir(); }
    // False for a suite whose data must be refused: it reads CreationResult().
    virtual bool CreationMustSucceed() { return true; }
    int32_t CreationResult() const { return creation_result_; }

    // False for a suite that creates (or fails to create) the server itself.
    virtual bool CreateInSetUp() { return true; }

    // The order matters: tables and timers come up first, then the working folder moves to
    // DataRoot() so the server's relative data paths resolve there. Then the per-test logs/ and
    // games/ folders are handed to the application. Then the error trace is reset and the server
    // is put in its initial state. DataRoot() is virtual, and the subclasses build their altered
    // folders inside it, so it is called here during SetUp.
    void SetUp() override {
        // ASSERT_NO_FATAL_FAILURE returns from SetUp when the helper asserted, so nothing below
        // runs on half-prepared tables.
        ASSERT_NO_FATAL_FAILURE( TestServerTablesUp() );
        // The server's load measurement takes a profiling timer.
        ASSERT_NO_FATAL_FAILURE( TestTimersUp() );
        // Saved so TearDown can put the process back where it was, since every later test depends
        // on the working folder.
        previous_directory_ = std::filesystem::current_path();
        std::filesystem::current_path( DataRoot() );
        root_ = TestTempDir();
        std::filesystem::create_directories( root_ + "/logs" );
        std::filesystem::create_directories( root_ + "/games" );
        // These two strings are the only way the server learns where its log and games go;
        // TearDown empties them again.
        ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_logs, ( root_ + "/logs" ).c_str() ) );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_games, ( root_ + "/games" ).c_str() ) );
        // Destroying and recreating the error store gives each test an empty trace, so ErrorText()
        // shows only this test's entries.
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        // ServerInit leaves the state that ExpectNothingCreated compares against; the transport is
        // then forced to none, the same value that helper expects after a destroy.
        ServerInit( &server );
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        // Set before any creation attempt, so TearDown runs ServerDestroy even for suites that
        // never call ServerCreate or whose creation failed.
        created_ = true;
        if ( !CreateInSetUp() ) {
            return;
        }
        // The result is kept for suites that expect a refusal; only suites with
        // CreationMustSucceed() true assert on it here.
        creation_result_ = ServerCreate( &server );
        if ( CreationMustSucceed() ) {
            ASSERT_EQ( SUCCESS, creation_result_ ) << ErrorText();
        }
    }

    // Clears the test hooks before destroying, so no later creation runs a hook this test
    // installed. The working folder is restored last, after everything that might still use
    // relative paths.
    void TearDown() override {
        // These globals are set by individual tests (self-check and world step); left set, they
        // would make the next test's server fail on purpose.
        server_simulation_lab_test = nullptr;
        server_world_simulate_test = nullptr;
        if ( created_ ) {
            ServerDestroy( &server );
            ErrorSetAssertionHook( NULL );
        }
        // Analytics are torn down only when AnalyticsUp ran, so tests that never used them leave
        // the application's analytics alone.
        if ( analytics_up_ ) {
            AnalyticsDestroy();
            MStringDestroy( &app.path_analytics );
            MStringInit( &app.path_analytics );
            analytics_up_ = false;
        }
        // Destroy followed by Init leaves each path as an empty string rather than freed memory,
        // ready for the next SetUp to copy into.
        MStringDestroy( &app.path_logs );
        MStringInit( &app.path_logs );
        MStringDestroy( &app.path_games );
        MStringInit( &app.path_games );
        std::filesystem::current_path( previous_directory_ );
    }

    // The test's own folder: logs/, games/ and (AnalyticsUp) analytics/ below it.
    const std::string &Root() const { return root_; }

    // The application's analytics, writing to analytics/ of the test's folder.
    void AnalyticsUp() {
        // The folder is created before analytics start, and any earlier analytics instance is
        // destroyed before the path changes under it.
        const std::string folder = root_ + "/analytics";
        std::filesystem::create_directories( folder );
        AnalyticsDestroy();
        ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_analytics, folder.c_str() ) );
        ASSERT_EQ( SUCCESS, AnalyticsCreate() ) << ErrorText();
        analytics_up_ = true;
    }

    // The analytics events written so far, in file order.
    std::vector<nlohmann::ordered_json> Events() const {
        // directory_iterator gives no order, so the paths are sorted by name. The "file order" of
        // Events() is therefore name order.
        std::vector<std::string> files;
        for ( const auto &entry : std::filesystem::directory_iterator( root_ + "/analytics" ) ) {
            files.push_back( entry.path().string() );
        }
        std::sort( files.begin(), files.end() );
        std::vector<nlohmann::ordered_json> events;
        for ( const std::string &file : files ) {
            // parse with a null callback and exceptions off returns a discarded value for a file
            // that is not JSON, instead of throwing out of the helper.
            events.push_back( nlohmann::ordered_json::parse( TestReadFile( file ), nullptr, false ) );
        }
        return events;
    }

    // A new game with no player yet: the first socket connected, the world
    // made and left suspended.
    void NewGameWithoutPlayers() {
        // Socket 0 is marked connected before the new game is made. The save-and-quit test sets it
        // back to IS_STATE_EMPTY after each row so the next call starts from the same state.
        server.world.interactive_sockets[ 0 ].state = IS_STATE_CONNECTED;
        ASSERT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_NEW_GAME ) ) << ErrorText();
        ASSERT_EQ( WORLD_STATE_SUSPENDED, server.world.state );
    }

    // SAVEFILE_NAME is concatenated at compile time with the literal before it, so it must be a
    // string literal.
    std::string SaveFilePath() const { return root_ + "/games/" SAVEFILE_NAME; }
    std::string ServerLog() const { return TestReadFile( root_ + "/logs/server.log" ); }

    // Looks an instruction up by name in the sentient set; the tests treat a negative result as
    // "not found".
    int32_t Opcode( const char *name ) const {
        return InstructionSetFindInstructionChars( &server.sentient_instruction_set, name, (int32_t)strlen( name ) );
    }

  private:
    std::filesystem::path previous_directory_;
    std::string root_;
    bool created_ = false;
    bool analytics_up_ = false;
    // Stays 1 when SetUp does not create the server, so CreationResult() is never SUCCESS by
    // accident in those suites.
    int32_t creation_result_ = 1;
};

// Checks that the tree points at the server's own sentient set, that its lookup has one entry per
// instruction, and how many of those entries name a skill binary (anything but -1). Then it
// spot-checks three instructions by name.
TEST_F( ServerCreation, SkillTreeGatesTheSentientInstructions ) {
    const SkillTree *tree = &server.skill_tree;
    // Without the set the tree would gate nothing and point at nothing.
    ASSERT_EQ( &server.sentient_instruction_set, tree->instruction_set );
    EXPECT_EQ( 246, InstructionSetInstructionCount( &server.sentient_instruction_set ) );
    ASSERT_EQ( 246, MArraySize( &tree->skill_instruction_lookup ) );
    int32_t gated = 0;
    // The bound equals both counts asserted just above, so every opcode of the set is visited
    // once.
    for ( int32_t op = 0; op < 246; op++ ) {
        if ( SkillTreeGetBinaryIndexForInstruction( tree, op ) != -1 ) {
            gated++;
        }
    }
    EXPECT_EQ( 105, gated );
    struct Row {
        const char *instruction;
        int32_t binary_index;
        const char *fault;
    } rows[] = {
        { "select subject", 34, "the tree's last level grants nothing" },
        { "list visible", 12, "Sight I does not gate its instruction" },
        { "_exec", -1, "a plumbing instruction became gated" },
    };
    // Each row resolves its name first; a name the set lacks stops the test before its binary
    // index is compared.
    for ( const Row &r : rows ) {
        const int32_t opcode = Opcode( r.instruction );
        ASSERT_GE( opcode, 0 ) << r.instruction;
        EXPECT_EQ( r.binary_index, SkillTreeGetBinaryIndexForInstruction( tree, opcode ) ) << r.fault;
    }
    // The value types came with the set.
    EXPECT_EQ( 31, MArraySize( &server.sentient_instruction_set.instruction_custom_vm_types ) );
}

// One row per set: instruction, category and custom value type counts must all match, so swapping
// the two sets or losing a layer shows up.
TEST_F( ServerCreation, BothInstructionSetsAreLoadedAndConfigured ) {
    struct Row {
        const InstructionSet *set;
        int32_t instructions, categories, types;
        const char *fault;
    } rows[] = {
        { &server.server_instruction_set, 97, 8, 4, "the server command set is not the server's" },
        { &server.sentient_instruction_set, 246, 21, 31, "the sentient set lost its layers or types" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.instructions, InstructionSetInstructionCount( r.set ) ) << r.fault;
        EXPECT_EQ( r.categories, InstructionSetCategoryCount( r.set ) ) << r.fault;
        EXPECT_EQ( r.types, MArraySize( &r.set->instruction_custom_vm_types ) ) << r.fault;
    }
}

// A data folder with every instruction list but the server's category names.
class ServerCreationWithoutServerList : public ServerCreation {
  protected:
    // Builds a data folder holding five of the lists but not instruction_categories_server.lst.
    // Parent folders are made before each copy, and overwrite_existing lets a repeated SetUp reuse
    // the same folder.
    std::string DataRoot() override {
        const std::string root = TestTempDir() + "/without_server_list";
        for ( const char *file :
              { "data/scripts/instruction_categories_base.lst", "data/images/category_textures_base.lst",
                "data/images/category_textures_server.lst", "data/scripts/instruction_categories_sentient.lst",
                "data/images/category_textures_sentient.lst" } ) {
            const std::filesystem::path target = root + "/" + file;
            std::filesystem::create_directories( target.parent_path() );
            std::filesystem::copy_file( TestSourceDir() + "/" + file, target,
                                        std::filesystem::copy_options::overwrite_existing );
        }
        return root;
    }
    // Keeps SetUp from asserting, so the test body can inspect the refused result.
    bool CreationMustSucceed() override { return false; }
};

TEST_F( ServerCreationWithoutServerList, TheServerIsNotCreated ) {
    // The trace must name the absent server list. The zero sentient count shows that creation
    // stopped at the server set, before the sentient set was read.
    EXPECT_NE( SUCCESS, CreationResult() ) << "a server started without its command lists";
    const std::string trace = ErrorText();
    EXPECT_NE( std::string::npos, trace.find( "instruction_categories_server.lst" ) ) << trace;
    // The server set stopped before the sentient set was loaded.
    EXPECT_EQ( 0, InstructionSetInstructionCount( &server.sentient_instruction_set ) );
}

// --- Life: creation that fails, a stop, a failed pass ----------------------------

// The tracked allocations of the server thread and the chunk saver together,
// read while the saver is idle or stopped.
struct Allocations {
    // Counts are signed and byte totals unsigned; only differences between two snapshots are
    // compared.
    int64_t allocations = 0;
    int64_t releases = 0;
    uint64_t allocated_bytes = 0;
    uint64_t released_bytes = 0;
};

// Sums the server thread's and the chunk saver's descriptors. A creation that released everything
// it took shows equal growth in allocations and releases between two snapshots.
Allocations ServerAndSaverAllocations() {
    Allocations a;
    for ( int32_t id : { (int32_t)THREAD_ID_SERVER, (int32_t)THREAD_ID_WORKER_1 } ) {
        const thread_descriptor_t &d = thread_descriptors[ id ];
        a.allocations += d.allocation_count;
        a.releases += d.release_count;
        a.allocated_bytes += d.allocated_bytes;
        a.released_bytes += d.released_bytes;
    }
    return a;
}

// Nothing of a server is left: what ServerInit leaves.
void ExpectNothingCreated( const char *after ) {
    // Each check names what survived, with the caller's label in front, so a failed teardown says
    // which step left it.
    EXPECT_EQ( nullptr, server.log ) << after << ": the log stayed open";
    EXPECT_EQ( nullptr, server.thread_timer ) << after << ": the thread's timer was kept";
    EXPECT_EQ( nullptr, server.analytics.timer ) << after << ": the load record's timer was kept";
    EXPECT_EQ( NETWORK_TRANSPORT_NONE, server.nc.transport_type ) << after << ": the network end survived";
    EXPECT_EQ( 0, InstructionSetInstructionCount( &server.server_instruction_set ) ) << after;
    EXPECT_EQ( 0, InstructionSetInstructionCount( &server.sentient_instruction_set ) ) << after;
    EXPECT_FALSE( server.game_saver.worker_thread_initialized ) << after << ": the saver still runs";
    EXPECT_EQ( 0, MPoolNumberOfSubpools( &server.world.chunk3d_pool ) ) << after << ": the world survived";
    EXPECT_EQ( 0, MPoolNumberOfSubpools( &server.world.server_host.command_thread_pool ) ) << after;
    // Every sound pattern and icon path must be back to an empty string, not merely freed.
    for ( const MString &pattern : server.sound_patterns ) {
        EXPECT_TRUE( MStringIsEmpty( &pattern ) ) << after << ": a sound pattern survived";
    }
    for ( const MString &path : server.icon_paths ) {
        EXPECT_TRUE( MStringIsEmpty( &path ) ) << after << ": an icon path survived";
    }
}

class ServerLife : public ServerCreation {
  protected:
    // ServerLife creates the server in each test, but still gets the base SetUp's folders, error
    // store and ServerInit.
    bool CreateInSetUp() override { return false; }
    void SetUp() override {
        ServerCreation::SetUp();
        // The thread parameters start as a thread that has not started, has not failed and has no
        // client end, which is what ServerThreadMain reads first.
        parameters_.server_thread_state.store( SERVER_THREAD_NONE );
        parameters_.server_failed.store( false );
        parameters_.nc_client = nullptr;
    }
    server_thread_parameters parameters_;
};

TEST_F( ServerLife, AServerLogThatCannotBeOpenedFailsTheThreadWithItsPath ) {
    // A file where the logs folder's parent should be: no one can write below
    // it, not even a privileged user.
    const std::string blocker = Root() + "/not_a_folder";
    // A regular file is written where a folder is expected. Any path below it cannot be created or
    // opened, whatever the process's permissions.
    WriteFile( blocker, "a file" );
    const std::string logs = blocker + "/logs";
    ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_logs, logs.c_str() ) );
    // Snapshot before any start, so the comparison at the end covers the first failed start and
    // all those in the loop.
    const Allocations before = ServerAndSaverAllocations();
    ServerThreadMain( &parameters_ );
    EXPECT_EQ( SERVER_THREAD_FAILED, parameters_.server_thread_state.load() );
    // A start that failed is reported only through the FAILED state; server_failed is kept for a
    // pass that fails after the server ran.
    EXPECT_FALSE( parameters_.server_failed.load() ) << "a start that failed is no failed pass";
    const std::string trace = ErrorText();
    // The trace is searched for its frame layout (function, then line, then expression) with the
    // exact log path built from the blocked folder.
    EXPECT_NE( std::string::npos, trace.find( "Function: ServerCreate\nLine: " ) ) << trace;
    EXPECT_NE( std::string::npos, trace.find( "Expression: Could not open the server log file '" + logs + "/server.log'.\n" ) )
        << trace;
    ExpectNothingCreated( "a failed start" );
    // Destroying again, twice, is harmless and skips what was never made.
    ServerDestroy( &server );
    ServerDestroy( &server );
    ExpectNothingCreated( "two more destroys" );
    // A start that fails gives the thread's timer back: more failed starts
    // than there are timers still find one each.
    for ( int32_t i = 0; i < MTIMER_QTY + 4; i++ ) {
        ServerThreadMain( &parameters_ );
        ASSERT_EQ( SERVER_THREAD_FAILED, parameters_.server_thread_state.load() );
    }
    const Allocations after = ServerAndSaverAllocations();
    // Equal growth means every allocation made by all these starts was released again.
    EXPECT_EQ( after.allocations - before.allocations, after.releases - before.releases );
    EXPECT_EQ( after.allocated_bytes - before.allocated_bytes, after.released_bytes - before.released_bytes );
}

// Installed as server_simulation_lab_test; its non-zero result is what ServerCreate reports as a
// failed self-check.
int32_t FailingSelfCheck() {
    return 1;
}

TEST_F( ServerLife, AFailingSelfCheckLeavesNothingCreated ) {
    // TearDown clears this hook again; it is also cleared by hand below, before the second
    // creation.
    server_simulation_lab_test = FailingSelfCheck;
    const Allocations before = ServerAndSaverAllocations();
    // The creation must fail, name ServerCreate in the trace, leave nothing behind and release
    // every allocation it made.
    EXPECT_NE( SUCCESS, ServerCreate( &server ) ) << "a server whose self-check failed was created";
    const std::string trace = ErrorText();
    EXPECT_NE( std::string::npos,
               trace.find( "Function: ServerCreate\nLine: " ) )
        << trace;
    EXPECT_NE( std::string::npos, trace.find( "Expression: The simulation self-check failed.\n" ) ) << trace;
    ExpectNothingCreated( "a failed self-check" );
    const Allocations after = ServerAndSaverAllocations();
    EXPECT_EQ( after.allocations - before.allocations, after.releases - before.releases )
        << "the failed creation kept allocations";
    EXPECT_EQ( after.allocated_bytes - before.allocated_bytes, after.released_bytes - before.released_bytes );
    // The log was written before it closed: the step that failed is in it.
    const std::string log = ServerLog();
    EXPECT_NE( std::string::npos, log.find( "The server could not be created.\n" ) ) << log;
    EXPECT_NE( std::string::npos, log.find( "The simulation self-check failed." ) ) << log;
    // The steps before the self-check ran: a clean self-check creates the
    // whole server, with the static data the failed one had made.
    server_simulation_lab_test = nullptr;
    ASSERT_EQ( SUCCESS, ServerCreate( &server ) ) << ErrorText();
    struct Row {
        const MString *text;
        const char *expected;
    } rows[] = {
        { &server.sound_patterns[ SERVER_SOUND_STEP ], "data\\sounds\\walking\\step-a**.wav" },
        { &server.sound_patterns[ SERVER_SOUND_EATING ], "data\\sounds\\eating\\eating-a**.wav" },
        { &server.sound_patterns[ SERVER_SOUND_SWOOSH ], "data\\sounds\\weapons\\swoosh-a**.wav" },
        { &server.sound_patterns[ SERVER_SOUND_CUTTING ], "data\\sounds\\wood_cutting\\cutting-a**.wav" },
        { &server.sound_patterns[ SERVER_SOUND_GROUND_HIT ], "data\\sounds\\falling\\ground_hit.wav" },
        { &server.sound_patterns[ SERVER_SOUND_METAL_ON_STONE ], "data\\sounds\\falling\\heavy_metal_on_stone.wav" },
        { &server.icon_paths[ SERVER_ICON_GRIMOIRE ], "data\\images\\ui\\grimoire.png" },
        { &server.icon_paths[ SERVER_ICON_OWN_SPELLS ], "data\\images\\sigilcode\\categories\\own_spells.png" },
        { &server.icon_paths[ SERVER_ICON_KEY_LEFT_CLICK ], "data\\images\\ui\\key_left_click.png" },
        { &server.icon_paths[ SERVER_ICON_KEY_RIGHT_CLICK ], "data\\images\\ui\\key_right_click.png" },
        { &server.icon_paths[ SERVER_ICON_KEY_SHIFT ], "data\\images\\ui\\key_shift.png" },
    };
    // Each expected text is also resolved through the manifest, so a sound pattern or icon path
    // that the manifest cannot find fails here.
    for ( const Row &r : rows ) {
        EXPECT_STREQ( r.expected, MStringText( r.text ) );
        // Every name the server hands out is one the manifest knows.
        uint32_t random_state[ 4 ] = { 1, 2, 3, 4 };
        int32_t id = RESOURCE_ID_INVALID;
        ASSERT_EQ( SUCCESS, ManifestFindAlternateName( &server.manifest, &id, r.text, random_state ) );
        EXPECT_NE( RESOURCE_ID_INVALID, id ) << r.expected;
    }
}

TEST_F( ServerLife, AStopWithoutAGameSavesNothingAndSendsNothing ) {
    // Analytics are started so the test can show that no event is written when there is no game.
    AnalyticsUp();
    ASSERT_EQ( SUCCESS, ServerCreate( &server ) ) << ErrorText();
    ScriptedClient client;
    // The client's join is driven by single passes of the main loop. An ASSERT inside the lambda
    // only leaves the lambda, and ASSERT_NO_FATAL_FAILURE carries it out.
    ASSERT_NO_FATAL_FAILURE( client.Join( [] { ASSERT_EQ( SUCCESS, ServerMainLoopPass( false ) ) << ErrorText(); } ) );
    parameters_.server_thread_state.store( SERVER_THREAD_RUNNING );
    client.Pump( 3 );
    // The stop is requested before ServerMainLoop is called, so the loop sees MUST_STOP and must
    // return SUCCESS.
    parameters_.server_thread_state.store( SERVER_THREAD_MUST_STOP );
    ASSERT_EQ( SUCCESS, ServerMainLoop( &parameters_ ) ) << ErrorText();
    client.Receive();
    EXPECT_TRUE( client.Received().empty() ) << "the server sent a message without a game";
    // An id of -1 marks a free outgoing slot, the same test that OutgoingInUse() uses with id >=
    // 0.
    for ( int32_t i = 0; i < MArraySize( &server.nc.outgoing ); i++ ) {
        EXPECT_EQ( -1, MARRAY_AT( &server.nc.outgoing, outgoing_transmission_t, i ).id ) << "a message was queued";
    }
    client.Leave();
    // Serve finishes the thread. The checks below show it ends in STOPPED without the failure
    // flag, writes the stop line to the log, writes no save file or event, and destroys the
    // server.
    ServerThreadServe( &parameters_ );
    EXPECT_EQ( SERVER_THREAD_STOPPED, parameters_.server_thread_state.load() );
    EXPECT_FALSE( parameters_.server_failed.load() ) << "an asked-for stop reported a failure";
    EXPECT_FALSE( std::filesystem::exists( SaveFilePath() ) ) << "a save file without a game";
    EXPECT_TRUE( Events().empty() ) << "\"run_end\" without a game saved and quit";
    EXPECT_NE( std::string::npos, ServerLog().find( "Server stopped after " ) );
    ExpectNothingCreated( "a stop" );
}

TEST_F( ServerLife, TheThreadRunsUntilAskedToStopAndLeavesNothingBehind ) {
    // The client's end that the thread joins to its own.
    network_connection_t client;
    // Init before Create, so the test's NetworkDestroy at the end applies to a created connection.
    NetworkInit( &client );
    // The client's receive callback accepts every payload and does nothing with it; only the join
    // to the server's end is tested.
    ASSERT_EQ( SUCCESS, NetworkCreate( &client, nullptr, []( const uint8_t *, int32_t ) { return (int32_t)SUCCESS; },
                                       NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ) );
    // Handing the client end to the thread is what lets the check below find client.transport.peer
    // set.
    parameters_.nc_client = &client;
    // The main thread's part: once the server runs, what it set up is read
    // (it was written before RUNNING), then the stop is asked for.
    FILE *report_while_running = nullptr;
    FILE *log_while_running = nullptr;
    const network_transport_memory_t *joined_to = nullptr;
    // Plays the main thread: it waits while the server thread is NONE or STARTING. If the thread
    // ended in any state other than RUNNING it returns without asking for a stop. Otherwise it
    // reads what the server set up, then calls ServerThreadStop.
    std::thread main_thread( [ & ] {
        while ( parameters_.server_thread_state.load() == SERVER_THREAD_NONE ||
                parameters_.server_thread_state.load() == SERVER_THREAD_STARTING ) {
            std::this_thread::yield();
        }
        if ( parameters_.server_thread_state.load() != SERVER_THREAD_RUNNING ) {
            return;
        }
        // Read only after RUNNING is seen, since the server writes these before it publishes
        // RUNNING.
        report_while_running = app.unit_tests.file;
        log_while_running = server.log;
        joined_to = client.transport.peer;
        ServerThreadStop( &parameters_ );
    } );
    // The server thread's body runs on the test's own thread and returns once the stop has been
    // asked for and served.
    ServerThreadMain( &parameters_ );
    main_thread.join();
    EXPECT_EQ( SERVER_THREAD_STOPPED, parameters_.server_thread_state.load() ) << ErrorText();
    EXPECT_FALSE( parameters_.server_failed.load() ) << "an asked-for stop reported a failure";
    EXPECT_NE( nullptr, log_while_running );
    EXPECT_EQ( log_while_running, report_while_running ) << "the self-tests' report did not go to the server log";
    EXPECT_NE( nullptr, joined_to ) << "the client's end was not joined to the server's";
    // After the thread ends, the self-tests' report must no longer point at the log file that was
    // just closed.
    EXPECT_NE( log_while_running, app.unit_tests.file ) << "the self-tests' report points at the closed server log";
    ExpectNothingCreated( "the thread's end" );
    EXPECT_NE( std::string::npos, ServerLog().find( "Server stopped after " ) ) << ServerLog();
    NetworkDestroy( &client );
}

// Installed as server_world_simulate_test. It appends one trace entry naming this file and
// BrokenWorldStep (through __func__), then returns a failure for the main loop to report.
int32_t BrokenWorldStep( World * ) {
    ErrorAppendTraceEntry( "the world's step broke on purpose", "tests\\test_server_create.cpp", __func__,
                           (uint16_t)__LINE__ );
    return 1;
}

TEST_F( ServerLife, AFailedPassStopsWithTheFlagAndKeepsTheLastCommit ) {
    AnalyticsUp();
    ASSERT_EQ( SUCCESS, ServerCreate( &server ) ) << ErrorText();
    ASSERT_NO_FATAL_FAILURE( NewGameWithoutPlayers() );
    // The saver's commit: the new game's file as it would load.
    ASSERT_EQ( SUCCESS, GameSaverCommitConfiguration( 0 ) );
    GameSaverWake();
    GameSaverWaitIdle();
    ASSERT_TRUE( std::filesystem::exists( SaveFilePath() ) ) << "the commit wrote no save file";
    // Kept as bytes, to show later that the failed run did not overwrite it.
    const std::string committed = TestReadFile( SaveFilePath() );
    // The world is set running so the pass reaches the world step, which the hook breaks.
    server.world.state = WORLD_STATE_RUNNING;
    server_world_simulate_test = BrokenWorldStep;
    parameters_.server_thread_state.store( SERVER_THREAD_RUNNING );
    // Serve runs the main loop, which fails on the first running step, and then ends the thread.
    ServerThreadServe( &parameters_ );
    EXPECT_EQ( SERVER_THREAD_STOPPED, parameters_.server_thread_state.load() ) << "the thread did not end in order";
    EXPECT_TRUE( parameters_.server_failed.load() ) << "a failed pass looked like a normal stop";
    const std::string log = ServerLog();
    // The later searches start at this position, so the trace entries must appear after the stop
    // message in the log.
    const size_t told = log.find( "The server stopped after an error.\n" );
    EXPECT_NE( std::string::npos, told ) << log;
    EXPECT_NE( std::string::npos, log.find( "Expression: the world's step broke on purpose", told ) ) << log;
    EXPECT_NE( std::string::npos, log.find( "Function: ServerMainLoop\n", told ) ) << log;
    EXPECT_EQ( committed, TestReadFile( SaveFilePath() ) ) << "the game was saved after its failure";
    EXPECT_TRUE( Events().empty() ) << "\"run_end\" after a failure: nothing was saved and quit";
    ExpectNothingCreated( "a failed pass" );
    // The saver's last commit still opens.
    bool exists = false;
    bool ok = false;
    // Serve destroyed the server, so a new one is created to reopen the games folder. The new
    // game's sizes are the configuration the save must match.
    ASSERT_EQ( SUCCESS, ServerCreate( &server ) ) << ErrorText();
    const world_sizes_t configuration = WorldSizesOfNewGame();
    ASSERT_EQ( SUCCESS, GameSaverOpenExisting( server.games_folder, &configuration, &exists, &ok ) );
    EXPECT_TRUE( exists && ok ) << "the last commit does not load";
}

TEST_F( ServerLife, SaveAndQuitReportsTheRunsLoadAndSavesWithoutIt ) {
    AnalyticsUp();
    ASSERT_EQ( SUCCESS, ServerCreate( &server ) ) << ErrorText();
    struct Row {
        const char *fault;
        bool analytics_writable;
        int32_t events;
    } rows[] = {
        { "a saved and quit game does not report the run's load", true, 1 },
        { "a report that cannot be written loses the game", false, 0 },
    };
    for ( const Row &r : rows ) {
        // Both the analytics folder and the save file are removed, so each row starts with no
        // events and no save. The folder is recreated only for the writable row.
        std::filesystem::remove_all( Root() + "/analytics" );
        std::filesystem::remove_all( Root() + "/games/" SAVEFILE_NAME );
        if ( r.analytics_writable ) {
            std::filesystem::create_directories( Root() + "/analytics" );
        }
        ASSERT_NO_FATAL_FAILURE( NewGameWithoutPlayers() );
        // An arbitrary tick, read back from the reopened save to show the state came from this
        // quit.
        server.world.tick = 4321;
        ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() ) << r.fault << ": " << ErrorText();
        // Save-and-quit leaves the world in SAVING. The socket finalization below then moves it to
        // NONE.
        EXPECT_EQ( WORLD_STATE_SAVING, server.world.state ) << r.fault;
        // The pass's leaving players end the game.
        ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
        EXPECT_EQ( WORLD_STATE_NONE, server.world.state ) << r.fault;
        bool exists = false;
        bool ok = false;
        const world_sizes_t configuration = WorldSizesOfNewGame();
        ASSERT_EQ( SUCCESS, GameSaverOpenExisting( server.games_folder, &configuration, &exists, &ok ) );
        EXPECT_TRUE( exists && ok ) << r.fault;
        savefile_world_state_t state;
        SaveFileGetWorldState( &server.savefile, &state );
        EXPECT_EQ( 4321, state.tick ) << r.fault;
        // Closed so the next row's GameSaverOpenExisting finds the save file free.
        SaveFileClose( &server.savefile );
        if ( r.analytics_writable ) {
            const std::vector<nlohmann::ordered_json> events = Events();
            ASSERT_EQ( (size_t)r.events, events.size() ) << r.fault;
            EXPECT_EQ( "run_end", events[ 0 ][ "name" ] );
            EXPECT_EQ( 22u, events[ 0 ][ "data" ][ "server_load" ].size() );
        } else {
            // With no analytics folder the event cannot be written. The save was already checked
            // above; here only the log line about the lost event is.
            EXPECT_NE( std::string::npos, ServerLog().find( "The \"run_end\" analytics event could not be written" ) )
                << r.fault;
        }
        // Socket 0 goes back to empty so the next row's NewGameWithoutPlayers finds it as this row
        // did.
        server.world.interactive_sockets[ 0 ].state = IS_STATE_EMPTY;
    }
}

// The game's data with a script library that does not link.
class ServerWithABrokenLibrary : public ServerCreation {
  protected:
    // Adds a script that calls an undefined routine in front of wolf_main in a copied library, and
    // serves that copy as the data folder.
    std::string DataRoot() override {
        data_.ReplaceInLibrary( "scripts/core/sentient.sigil", "script wolf_main()",
                                "script wolf_helper() { no such routine; }\nscript wolf_main()" );
        return data_.Root();
    }
    bool CreationMustSucceed() override { return false; }

  private:
    AlteredData data_;
};

TEST_F( ServerWithABrokenLibrary, DoesNotStartAndSaysWhy ) {
    EXPECT_NE( SUCCESS, CreationResult() ) << "a server started with spells that do not link";
    const std::string trace = ErrorText();
    // The link error is searched for after the ServerCreate frame, so the reason must be reported
    // under the creation step.
    const size_t frame = trace.find( "Function: ServerCreate\n" );
    ASSERT_NE( std::string::npos, frame ) << trace;
    EXPECT_NE( std::string::npos, trace.find( "no such routine", frame ) ) << "the world's problem is not the reason\n"
                                                                            << trace;
    ExpectNothingCreated( "a broken library" );
    EXPECT_NE( std::string::npos, ServerLog().find( "no such routine" ) ) << ServerLog();
}

// The game's data with one interface icon left out of the manifest.
class ServerWithoutAnIcon : public ServerCreation, public ::testing::WithParamInterface<const char *> {
  protected:
    // Copies the manifest without the one line whose name equals the parameter. A trailing
    // carriage return is ignored when comparing, but kept in the lines that are written back.
    std::string DataRoot() override {
        const std::string manifest = TestReadFile( TestSourceDir() + "/data/manifest.txt" );
        std::string altered;
        std::istringstream in( manifest );
        std::string line;
        while ( std::getline( in, line ) ) {
            const std::string name = !line.empty() && line.back() == '\r' ? line.substr( 0, line.size() - 1 ) : line;
            if ( name != GetParam() ) {
                altered += line + "\n";
            }
        }
        // EXPECT rather than ASSERT: a fatal assertion needs a void function, and DataRoot returns
        // a string.
        EXPECT_NE( manifest.size(), altered.size() ) << GetParam() << " is not in the manifest we ship";
        data_.Write( "manifest.txt", altered );
        return data_.Root();
    }
    bool CreationMustSucceed() override { return false; }

  private:
    AlteredData data_;
};

TEST_P( ServerWithoutAnIcon, DoesNotStartAndNamesIt ) {
    EXPECT_NE( SUCCESS, CreationResult() ) << "a server started without " << GetParam();
    const std::string trace = ErrorText();
    // The trace must quote the exact resource name that was removed from the manifest.
    EXPECT_NE( std::string::npos,
               trace.find( std::string( "resource '" ) + GetParam() + "' not found in the manifest" ) )
        << trace;
    ExpectNothingCreated( GetParam() );
}

// One instantiation per icon; each builds its own manifest without that icon.
INSTANTIATE_TEST_SUITE_P( KeyAndSpellIcons, ServerWithoutAnIcon,
                          ::testing::Values( "data\\images\\ui\\key_shift.png", "data\\images\\ui\\grimoire.png" ) );

// --- The main thread's end of the server thread ------------------------------------

class ServerThreadEnd : public ::testing::Test {
  protected:
    // No server is created in this suite: only the core and a fresh error store, for
    // ServerThreadStopAndWait alone.
    void SetUp() override {
        TestCoreUp();
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        parameters_.server_thread_state.store( SERVER_THREAD_NONE );
        parameters_.server_failed.store( false );
        parameters_.nc_client = nullptr;
        // Without a display the box is standard error.
        setenv( "VELDMOOR_HEADLESS", "1", 1 );
    }
    server_thread_parameters parameters_;
};

TEST_F( ServerThreadEnd, TheClientGoesOnlyOnceTheServerThreadHasStopped ) {
    struct Row {
        const char *fault;
        bool fails;
        int32_t exit_code_before;
        int32_t exit_code;
        bool told;
    } rows[] = {
        { "an asked-for stop changed the exit code", false, 0, 0, false },
        { "a failing client frame's code was lost", false, 1, 1, false },
        { "a server failure ended the run with success", true, 0, SERVER_FAILURE_EXIT_CODE, true },
    };
    for ( const Row &r : rows ) {
        // Both words are reset for each row, since the previous row left STOPPED and possibly the
        // failure flag.
        parameters_.server_thread_state.store( SERVER_THREAD_RUNNING );
        parameters_.server_failed.store( false );
        std::atomic<bool> server_gone( false );
        // The server thread: on the stop request it takes its time to save and
        // go, then reports STOPPED as its last write.
        std::thread server_thread( [ & ] {
            while ( parameters_.server_thread_state.load() != SERVER_THREAD_MUST_STOP ) {
                std::this_thread::yield();
            }
            // The pause makes a StopAndWait that returned early read server_gone as still false.
            std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
            if ( r.fails ) {
                ErrorAppendTraceEntry( "a pass broke", "tests\\test_server_create.cpp", "Pass", 7 );
                parameters_.server_failed.store( true );
            }
            // Set before STOPPED is stored, so any caller that saw STOPPED also sees gone as true.
            server_gone.store( true );
            parameters_.server_thread_state.store( SERVER_THREAD_STOPPED );
        } );
        ::testing::internal::CaptureStderr();
        const int32_t exit_code = ServerThreadStopAndWait( &parameters_, r.exit_code_before );
        // Read at once after the call and before the join, so only StopAndWait's own waiting can
        // have made it true.
        const bool gone = server_gone.load();
        const std::string shown = ::testing::internal::GetCapturedStderr();
        server_thread.join();
        EXPECT_TRUE( gone ) << r.fault << ": the client would go while the server still reads its ring";
        EXPECT_EQ( r.exit_code, exit_code ) << r.fault;
        if ( r.told ) {
            // find() == 0 means the box text starts the captured output, before the trace that
            // follows it.
            EXPECT_EQ( 0u, shown.find( "Veldmoor stopped\nThe server stopped after an error.\n" ) ) << shown;
            EXPECT_NE( std::string::npos, shown.find( "Function: Pass\nLine: 7\nExpression: a pass broke\n" ) )
                << r.fault << ": the trace is missing\n" << shown;
        } else {
            EXPECT_EQ( "", shown ) << r.fault;
        }
    }
    // A thread that never started, or failed to start, is not waited for.
    for ( int32_t state : { SERVER_THREAD_NONE, SERVER_THREAD_FAILED } ) {
        parameters_.server_thread_state.store( state );
        EXPECT_EQ( 3, ServerThreadStopAndWait( &parameters_, 3 ) );
        EXPECT_EQ( state, parameters_.server_thread_state.load() );
    }
}

// The rows fit 14 minus the whole milliseconds of work, kept within 0 and 14. For example, 9.5 ms
// gives 14 - 9 = 5, 13.9 ms gives 1, and 15 ms would give -1 and sleeps 0. Fast-forward always
// sleeps 0.
TEST( ServerSleep, TheRestOfTheTickAfterTheWork ) {
    struct Row {
        const char *fault;
        double work_milliseconds;
        bool fast_forward;
        int32_t sleep_milliseconds;
    } rows[] = {
        { "a partial millisecond was not counted whole", 14.2, false, 0 },
        { "a half-used tick sleeps its rest", 9.5, false, 5 },
        { "an idle pass sleeps all but a millisecond", 0.0, false, 14 },
        { "a pass of just under 14 ms", 13.9, false, 1 },
        { "a whole tick of work sleeps nothing", 15.0, false, 0 },
        { "a pass stuck for ages overflows", 1.0e12, false, 0 },
        { "a counter that went back sleeps too long", -3.0, false, 14 },
        { "fast-forward slept", 0.0, true, 0 },
        { "fast-forward slept after a half-used tick", 9.5, true, 0 },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.sleep_milliseconds, ServerPassSleepMilliseconds( r.work_milliseconds, r.fast_forward ) )
            << r.fault;
    }
}

// --- A whole pass of the main loop, seen from a scripted client -----------------------

int32_t BinTotal() {
    // Sums every bin of the load histogram; each sampled pass shows as an increase of one in this
    // total.
    const MArray *bins = &server.analytics.load_histogram.bins;
    int32_t total = 0;
    for ( int32_t i = 0; i < bins->nb_elements; i++ ) {
        total += MARRAY_AT( bins, int32_t, i );
    }
    return total;
}

int32_t OutgoingInUse() {
    int32_t count = 0;
    // Counts outgoing slots holding a message, that is, those whose id is not negative.
    for ( int32_t i = 0; i < MArraySize( &server.nc.outgoing ); i++ ) {
        count += MARRAY_AT( &server.nc.outgoing, outgoing_transmission_t, i ).id >= 0 ? 1 : 0;
    }
    return count;
}

// What the server received, for the suite's own receive callback.
std::vector<std::vector<uint8_t>> delivered;
// Message 99 stands for a start message: the game resumes inside the pass.
int32_t RecordAndResume( const uint8_t *payload, int32_t size ) {
    delivered.emplace_back( payload, payload + size );
    // The first four bytes, read little-endian, give the message number; shorter payloads are only
    // recorded.
    if ( size >= 4 && MArrayUint8LoadLE( payload, 4 ) == 99 ) {
        if ( ServerStartOrResume() != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

// A world-backed fixture whose scripted client joins by running Pass(). TearDown disconnects the
// client first, then restores the default receive callback and clears pause_after_step for the
// next test.
class ServerPass : public TestWorld {
  protected:
    void SetUp() override {
        TestWorld::SetUp();
        delivered.clear();
        ASSERT_NO_FATAL_FAILURE( client_.Join( [ this ] { Pass(); } ) );
    }
    void TearDown() override {
        client_.Leave();
        // Restored because the tests swap in RecordAndResume, and the server object outlives the
        // fixture.
        server.nc.receive_callback = ServerInterpretMessage;
        server.pause_after_step = false;
        TestWorld::TearDown();
    }
    // Builds a one-label menu with the given title and queues it on the socket; the menu and its
    // text are destroyed once it is queued.
    void QueueMenu( InteractiveSocket *socket, const char *title ) {
        menu_definition_t menu;
        menu_definition_tInit( &menu );
        ASSERT_EQ( SUCCESS, menu_definition_tCreate( &menu ) );
        MString text;
        MStringInit( &text );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &text, title ) );
        ASSERT_EQ( SUCCESS, SimpleMenuStart( &menu, 600, 400 ) );
        ASSERT_EQ( SUCCESS, SimpleMenuAddLabelWidth( &menu, &text, 600 ) );
        ASSERT_EQ( SUCCESS, InteractiveSocketSendMenu2( socket, &menu, nullptr ) );
        MStringDestroy( &text );
        menu_definition_tDestroy( &menu );
    }
    ScriptedClient client_;
};

TEST_F( ServerPass, LoadIsSampledOnlyForPassesOfARunningWorldThatSendsFreely ) {
    // A game runs only while someone plays it.
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    server.nc.receive_callback = RecordAndResume;
    world()->state = WORLD_STATE_RUNNING;
    Pass();
    // Forget() drops what the client received so far, so the checks below see only messages caused
    // after this point.
    client_.Pump( 2 );
    client_.Forget();

    // A blocked connection: no clock, no output, no sample.
    server.nc.send_blocked = 1;
    ASSERT_NO_FATAL_FAILURE( QueueMenu( socket, "held back" ) );
    // Snapshots of tick, samples and busy slots; the blocked pass must leave all three as they
    // were.
    int64_t tick = world()->tick;
    int32_t samples = BinTotal();
    int32_t outgoing = OutgoingInUse();
    Pass();
    EXPECT_EQ( tick, world()->tick ) << "the clock ran ahead of a blocked client";
    EXPECT_EQ( samples, BinTotal() ) << "a blocked pass was sampled";
    EXPECT_EQ( outgoing, OutgoingInUse() ) << "a blocked pass sent";
    EXPECT_NE( nullptr, WaitingMessage( socket, SERVER_MESSAGE_SERVER_MENU ) ) << "the held menu was dropped";
    EXPECT_EQ( 1, server.nc.send_blocked );

    // An acknowledgement freed the connection: the held menu goes out first.
    server.nc.send_blocked = 2;
    Pass();
    EXPECT_EQ( 0, server.nc.send_blocked ) << "a freed connection stays held";
    EXPECT_EQ( 0, ServerQueuedCount() ) << "the held menu still waits";
    // The sensors stream on beside it (chunks, positions, the time, the HUD).
    auto FirstOther = [ & ]() -> const ReceivedMessage * {
        for ( const ReceivedMessage &m : client_.Received() ) {
            if ( m.type > 8 || m.type == 4 ) {
                return &m;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return FirstOther() != nullptr; } ) );
    ASSERT_EQ( SERVER_MESSAGE_SERVER_MENU, FirstOther()->type );
    // The label added by QueueMenu is the menu's last control, so its text proves it is the held
    // menu.
    const std::vector<DecodedControl> controls = ScriptedClient::Menu( *FirstOther() );
    ASSERT_FALSE( controls.empty() );
    EXPECT_EQ( "held back", controls.back().text );
    client_.Forget();

    // A start message resumes the game inside a pass: neither that pass nor
    // the paused ones before it (the message needs a few to arrive) count.
    world()->state = WORLD_STATE_SUSPENDED;
    samples = BinTotal();
    // Message 99 makes RecordAndResume resume the game inside the pass that delivers it.
    client_.Send( { 99, 0, 0, 0 } );
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return world()->state == WORLD_STATE_RUNNING; } ) );
    // Samples must not grow over all the passes it took for the start message to arrive and resume
    // the game.
    EXPECT_EQ( samples, BinTotal() ) << "the pass that resumed the game was sampled";
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return FirstOther() != nullptr; } ) );
    EXPECT_EQ( SERVER_MESSAGE_START, FirstOther()->type );
    client_.Forget();

    struct Row {
        const char *fault;
        int32_t state_at_start;
        bool step_then_pause;  // the replay step's pause at the end of the pass
        int32_t samples;
        int32_t world_state_after;
        int64_t ticks;
        int32_t message;  // what the client receives (-1 none)
    } rows[] = {
        { "a running pass was not sampled", WORLD_STATE_RUNNING, false, 1, WORLD_STATE_RUNNING, 1, -1 },
        { "a pass that paused the game was sampled", WORLD_STATE_RUNNING, true, 0, WORLD_STATE_SUSPENDED, 1,
          SERVER_MESSAGE_PAUSE },
        { "a paused pass was sampled", WORLD_STATE_SUSPENDED, false, 0, WORLD_STATE_SUSPENDED, 0, -1 },
    };
    for ( const Row &r : rows ) {
        world()->state = r.state_at_start;
        server.pause_after_step = r.step_then_pause;
        samples = BinTotal();
        tick = world()->tick;
        // The pass counter rises by one for every pass, whether it was sampled or not.
        const uint64_t passes = server.pass_counter;
        Pass();
        // Only the running pass that ends still running adds a sample; the pass that pauses at its
        // end and the paused pass add none.
        EXPECT_EQ( samples + r.samples, BinTotal() ) << r.fault;
        EXPECT_EQ( r.world_state_after, world()->state ) << r.fault;
        EXPECT_EQ( tick + r.ticks, world()->tick ) << r.fault;
        EXPECT_EQ( passes + 1, server.pass_counter ) << r.fault;
        if ( r.message >= 0 ) {
            ASSERT_TRUE( client_.PumpUntil( [ & ] { return FirstOther() != nullptr; } ) ) << r.fault;
            EXPECT_EQ( r.message, FirstOther()->type ) << r.fault;
            // The pause message must arrive with exactly four bytes.
            EXPECT_EQ( 4u, FirstOther()->bytes.size() ) << r.fault;
        }
        client_.Forget();
    }
}

TEST_F( ServerPass, TheScriptedClientSpeaksTheMessageLayer ) {
    // The four messages are sent in the order standard, command, standard, realtime. delivered
    // shows the realtime one first, since it needs no acknowledgement.
    server.nc.receive_callback = RecordAndResume;
    client_.Send( { 3, 0, 0, 0 } );
    client_.SendCommand( "speed_toggle" );
    client_.Send( { 4, 0, 0, 0 } );
    client_.PostRealtime( 0x1005u, 0.5f, -0.25f );
    ASSERT_TRUE( client_.PumpUntil( [] { return delivered.size() == 4; } ) ) << delivered.size();
    // The realtime packet needs no acknowledgement: it comes in the first pass,
    // ahead of the long transmissions.
    std::vector<uint8_t> realtime = { 5, 0, 0, 0, 0x05, 0x10, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0x80, 0xBE };
    EXPECT_EQ( realtime, delivered[ 0 ] ) << "flags, pitch 0.5 and yaw -0.25, little-endian";
    EXPECT_EQ( std::vector<uint8_t>( { 3, 0, 0, 0 } ), delivered[ 1 ] );
    // A command is its four-byte number, the text and a closing zero: 4 + 12 + 1 = 17 bytes for
    // "speed_toggle".
    std::vector<uint8_t> command = { 6, 0, 0, 0 };
    for ( char c : std::string( "speed_toggle" ) ) {
        command.push_back( (uint8_t)c );
    }
    command.push_back( 0 );
    EXPECT_EQ( 17u, command.size() ) << "text length + 5";
    EXPECT_EQ( command, delivered[ 2 ] );
    EXPECT_EQ( std::vector<uint8_t>( { 4, 0, 0, 0 } ), delivered[ 3 ] );

    // Server messages arrive whole and in the order they were sent.
    ASSERT_EQ( SUCCESS, ServerTriggerClientMenu( nullptr, 7 ) );
    ASSERT_EQ( SUCCESS, ServerAndClientPause() );
    // Set after the pause was queued, so no game is left in a paused state by this test.
    world()->state = WORLD_STATE_NONE;  // there is no game to pause
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return client_.Received().size() == 2; } ) );
    EXPECT_EQ( SERVER_MESSAGE_CLIENT_MENU, client_.Received()[ 0 ].type );
    EXPECT_EQ( std::vector<uint8_t>( { 17, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0 } ), client_.Received()[ 0 ].bytes );
    EXPECT_EQ( SERVER_MESSAGE_PAUSE, client_.Received()[ 1 ].type );
    // Everything was acknowledged: the server's end holds nothing in flight.
    ASSERT_TRUE( client_.PumpUntil( [] { return OutgoingInUse() == 0; } ) ) << "unacknowledged messages remain";
}

// A server that runs for a year of passes and more: the message layer's tick
// takes the pass counter's low bits, and what the server sends still goes
// out, one message after the other, as the counter crosses 2^31 and 2^32.
TEST_F( ServerPass, MessagesStillGoOutAsThePassCounterCrossesItsLowBits ) {
    // Each row starts 3 passes below the boundary and sends eight menus one after another, each
    // needing at least one pass, so the counter crosses the boundary during the row.
    struct Row {
        const char *fault;
        uint64_t passes;  // the counter before the first message
    } rows[] = {
        { "crossing 2^31 passes stopped the server's messages", ( 1ull << 31 ) - 3 },
        { "crossing 2^32 passes stopped the server's messages", ( 1ull << 32 ) - 3 },
    };
    for ( const Row &r : rows ) {
        server.pass_counter = r.passes;
        for ( int32_t i = 0; i < 8; i++ ) {
            client_.Forget();
            ASSERT_EQ( SUCCESS, ServerTriggerClientMenu( nullptr, 7 ) );
            // Each message is given up to 20 pumps, so a stalled message fails at its own index
            // and pass offset.
            ASSERT_TRUE( client_.PumpUntil( [ & ] { return client_.Received().size() == 1; }, 20 ) )
                << r.fault << ": message " << i << ", pass " << server.pass_counter - r.passes;
            EXPECT_EQ( SERVER_MESSAGE_CLIENT_MENU, client_.Received()[ 0 ].type ) << r.fault;
        }
        ASSERT_TRUE( client_.PumpUntil( [] { return OutgoingInUse() == 0; }, 20 ) ) << r.fault;
    }
    // The server object is shared across tests, so the counter is put back to 0 rather than left
    // near 2^32.
    server.pass_counter = 0;
}

// The pass's own words are the server's invariants, not input: a value out of
// range ends the program (the expressions are regular expressions).
TEST_F( ServerPass, OutOfRangeWordsAreBrokenInvariants ) {
    // Each row runs one pass in a death-test child with a word the pass must reject. The child
    // must exit with code 1, and standard error must show "Unexpected error" followed, across
    // lines, by the failed expression.
    struct Row {
        const char *fault;
        int32_t world_state;
        int32_t send_blocked;
        const char *expression;
    } rows[] = {
        { "an unknown world state was run", 4, 0,
          "world->state >= WORLD_STATE_NONE && world->state <= WORLD_STATE_SAVING" },
        { "an unknown send-blocked state was sent through", WORLD_STATE_NONE, 3,
          "server\\.nc\\.send_blocked == 0 \\|\\| server\\.nc\\.send_blocked == 2" },
        { "a negative send-blocked state was sent through", WORLD_STATE_NONE, -1,
          "server\\.nc\\.send_blocked == 0 \\|\\| server\\.nc\\.send_blocked == 2" },
    };
    for ( const Row &r : rows ) {
        // The dots and bars in the expressions are escaped because the match is a regular
        // expression; (.|\n)* lets the match span the lines between the two texts.
        EXPECT_EXIT(
            {
                world()->state = r.world_state;
                server.nc.send_blocked = r.send_blocked;
                Pass();
            },
            ::testing::ExitedWithCode( 1 ), std::string( "Unexpected error(.|\n)*" ) + r.expression )
            << r.fault;
    }
}

}  // namespace
