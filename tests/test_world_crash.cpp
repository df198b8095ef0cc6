// Kills a game at random moments while a player walks through new chunks and
// the saver commits behind it, and checks after every kill that the save file
// opens, every record in it reads back, and it holds exactly one commit: the
// last one the game reported, or the one it was making. Never a mix of two.
//
// The child process makes a new game in a fresh games folder, then walks its
// player one chunk along +x per step. Each step is one tick: the context
// follows the player, the saver is handed the tick as its save limit (the
// chunks left behind are saved and unloaded), and once the run is over the
// child reports the tick with the count and a digest of the chunk records
// the file now holds. The parent compares the file it finds with that report.
// The number of trials is VELDMOOR_WORLD_CRASH_TRIALS (default 6: each trial
// starts a game, which takes seconds under the sanitizers);
// scripts/crash_test runs more.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "cs_mutex_array.h"
#include "s_chunk_is_specific.h"
#include "s_savefile.h"
#include "test_crash_support.h"
#include "test_world_support.h"

namespace {

// What the child reports after each finished commit.
struct walk_report_t {
    int64_t tick;
    int64_t records;
    uint64_t digest;
};

// The chunk records of a save file's tree, in the tree's own order: how many
// and a digest of which ones (each record named by its path from the top).
void TreeRecords( const savefile_node_t *node, uint64_t path, int64_t *records, uint64_t *digest ) {
    if ( node == nullptr ) {
        return;
    }
    if ( node->offset != 0 ) {
        (*records)++;
        *digest = ( *digest ^ path ) * 1099511628211ull;
    }
    for ( int32_t i = 0; i < 8; i++ ) {
        TreeRecords( node->children[ i ], path * 9 + (uint64_t)i + 1, records, digest );
    }
}

void SaveFileRecords( const SaveFile *sf, int64_t *records, uint64_t *digest ) {
    *records = 0;
    *digest = 1469598103934665603ull;
    for ( int32_t i = 0; i < sf->configuration.nb_top; i++ ) {
        TreeRecords( &sf->tree[ i ], (uint64_t)i + 1, records, digest );
    }
}

// Reads every record of the tree back; false at the first one that fails.
bool ReadEveryRecord( SaveFile *sf, const savefile_node_t *node, ucid_t ucid, std::string *where ) {
    if ( node == nullptr ) {
        return true;
    }
    if ( node->offset != 0 ) {
        bool found = false;
        bool ok = false;
        if ( SaveFileReadChunkPayload( sf, &ucid, 0, &found, &ok ) != SUCCESS || ! ok ||
             found != ( node->size > SAVEFILE_RECORD_START_SIZE ) ) {
            *where = "record (" + std::to_string( ucid.cx ) + ", " + std::to_string( ucid.cy ) + ", " +
                     std::to_string( ucid.cz ) + ", " + std::to_string( ucid.m ) + ") does not read back";
            return false;
        }
    }
    for ( int32_t i = 0; i < 8; i++ ) {
        const ucid_t child = { (int16_t)( ucid.cx * 2 + ( i & 1 ) ), (int16_t)( ucid.cy * 2 + ( ( i >> 1 ) & 1 ) ),
                               (int16_t)( ucid.cz * 2 + ( i >> 2 ) ), (int16_t)( ucid.m - 1 ) };
        if ( ! ReadEveryRecord( sf, node->children[ i ], child, where ) ) {
            return false;
        }
    }
    return true;
}

world_sizes_t GameConfiguration() {
    world_sizes_t c = {};
    c.nb_chunks_x = 256;
    c.nb_chunks_y = 64;
    c.nb_chunks_z = 256;
    c.nb_levels = 6;
    WorldStructureComputeTopLevelSizes( &c );
    return c;
}

// The game of the child: the world fixture, set up after the fork so that
// its threads (the saver, the workers) belong to the child.
class WalkingGame : public TestWorld {
  public:
    void TestBody() override {}

  private:
    MString folder_text_;

  public:

    [[noreturn]] void WalkForever( const std::string &folder, int report ) {
        SetUp();
        if ( ::testing::Test::HasFatalFailure() ) {
            _exit( 2 );
        }
        // The save file goes to the folder the parent watches.
        MStringInit( &folder_text_ );
        if ( MStringCopyChars( &folder_text_, folder.c_str() ) != SUCCESS ) {
            _exit( 3 );
        }
        server.games_folder = &folder_text_;
        InteractiveSocket *socket = AddPlayer();
        if ( socket == nullptr || ::testing::Test::HasFailure() || ! NeidIsValid( &socket->monster_neid ) ) {
            _exit( 4 );
        }
        neid_t walker = socket->monster_neid;
        for ( ;; ) {
            if ( walker.chunk->ucid.cx + 6 >= world()->chunks_x[ 0 ] ) {
                // The world's edge: nothing new to walk into, wait for the kill.
                pause();
                continue;
            }
            world()->tick++;
            const ucid_t next = { (int16_t)( walker.chunk->ucid.cx + 1 ), walker.chunk->ucid.cy,
                                  walker.chunk->ucid.cz, 0 };
            NeidToEcCore( &walker )->position[ 0 ] += 16.0f;
            if ( ChunkMoveEntityWrapper( socket, &walker, &next ) != SUCCESS ) {
                _exit( 5 );
            }
            socket->monster_neid = walker;
            if ( InteractiveSocketMoveActiveContext( socket, &walker, false ) != SUCCESS ) {
                _exit( 6 );
            }
            if ( GameSaverCommitConfiguration( world()->tick ) != SUCCESS ) {
                _exit( 7 );
            }
            GameSaverWake();
            GameSaverWaitIdle();
            if ( GameSaverFailed() ) {
                _exit( 8 );
            }
            walk_report_t r = { world()->tick, 0, 0 };
            MutexLock( MUTEX_SAVER_FILE_ACCESS );
            SaveFileRecords( &server.savefile, &r.records, &r.digest );
            MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
            if ( write( report, &r, sizeof( r ) ) != (ssize_t)sizeof( r ) ) {
                _exit( 9 );
            }
        }
    }
};

int32_t CrashTrials() {
    const char *text = getenv( "VELDMOOR_WORLD_CRASH_TRIALS" );
    const int32_t trials = text != NULL ? atoi( text ) : 6;
    return trials > 0 ? trials : 6;
}

class WorldCrashTest : public CoreTest {};

TEST_F( WorldCrashTest, EveryKillOfAWalkLeavesTheLastCommitOrTheOneInFlight ) {
    const std::string root = TestTempDir();
    std::mt19937 random( 20261213 );
    // The kill comes after 1 to 3 reports and a random part of a step's time,
    // measured as the trials go (a trial killed while the game starts would
    // spend its seconds on a folder with no commit in it).
    std::uniform_int_distribution<int> reports_first( 1, 3 );
    std::uniform_real_distribution<double> part_of_step( 0.0, 1.5 );
    double step_seconds = 0.1;
    int32_t in_flight_found = 0;
    int32_t last_found = 0;
    int64_t longest_walk = 0;
    const int32_t trials = CrashTrials();
    const world_sizes_t c = GameConfiguration();
    for ( int32_t trial = 0; trial < trials; trial++ ) {
        const std::string folder = root + "/trial" + std::to_string( trial );
        std::filesystem::create_directories( folder );
        walk_report_t last = { 0, 0, 0 };
        ASSERT_NO_FATAL_FAILURE( KillWhileWorking<walk_report_t>(
            [ &folder ]( int fd ) {
                WalkingGame game;
                game.WalkForever( folder, fd );
            },
            reports_first( random ), &step_seconds, part_of_step( random ), &last, trial ) );

        SaveFile sf;
        SaveFileInit( &sf );
        struct Closer {
            SaveFile *sf;
            ~Closer() { SaveFileDestroy( sf ); }
        } closer{ &sf };
        TestText folder_text( folder );
        bool exists = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf, &folder_text.s, &c, &exists, &ok ) );
        if ( ! exists ) {
            EXPECT_EQ( 0, last.tick ) << "trial " << trial << ": a reported commit must leave a file";
            continue;
        }
        ASSERT_TRUE( ok ) << "trial " << trial << ": the file must open after a kill";
        savefile_world_state_t state = {};
        SaveFileGetWorldState( &sf, &state );
        int64_t records = 0;
        uint64_t digest = 0;
        SaveFileRecords( &sf, &records, &digest );
        if ( last.tick != 0 ) {
            // The game's steps go one tick at a time; the commit in flight is
            // the next tick's.
            ASSERT_TRUE( state.tick == last.tick || state.tick == last.tick + 1 )
                << "trial " << trial << ": the file holds tick " << state.tick << ", last reported " << last.tick;
            if ( state.tick == last.tick ) {
                EXPECT_EQ( last.records, records ) << "trial " << trial << ": the records of another commit";
                EXPECT_EQ( last.digest, digest ) << "trial " << trial << ": the records of another commit";
                last_found++;
            } else {
                // Chunks only join the file as the walk goes on.
                EXPECT_GE( records, last.records ) << "trial " << trial << ": a commit lost records";
                in_flight_found++;
            }
            longest_walk = std::max( longest_walk, last.tick );
        }
        for ( int32_t i = 0; i < c.nb_top; i++ ) {
            const ucid_t top = { (int16_t)( i % c.top_x ), (int16_t)( ( i / c.top_x ) % c.top_y ),
                                 (int16_t)( i / ( c.top_x * c.top_y ) ), (int16_t)c.nb_levels };
            std::string where;
            ASSERT_TRUE( ReadEveryRecord( &sf, &sf.tree[ i ], top, &where ) ) << "trial " << trial << ": " << where;
        }
    }
    std::printf( "%d trials: %d found the last reported commit, %d the one in flight; longest walk to tick %lld\n",
                 (int)trials, (int)last_found, (int)in_flight_found, (long long)longest_walk );
    EXPECT_GT( last_found + in_flight_found, 0 ) << "no commit was ever reported: the trials tested nothing";
}

}  // namespace
