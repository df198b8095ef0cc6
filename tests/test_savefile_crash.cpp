// Kills a process that commits to the save file in a loop, at random moments,
// and checks after every kill that the file opens, passes every check of an
// open, and holds exactly one commit: the last one the process reported, or
// the one it was making. Never a mix of two.
//
// Each commit r writes every chunk of a fixed list with a payload that only
// r and the chunk decide (its size changes from commit to commit, so records
// move, free blocks merge and the catalog moves), and hands tick = r to the
// header. The trials take turns in how the log is folded into the file: at
// its size bound only (which these small commits never reach), by a
// checkpoint after every commit (so that kills fall inside checkpoints), or
// by saving and quitting after every second commit and opening again (a kill
// inside the closing's checkpoint or the open's replay). The number of
// trials is VELDMOOR_CRASH_TRIALS (default 30); scripts/crash_test runs 200.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "s_savefile.h"
#include "test_crash_support.h"
#include "test_support.h"

namespace {

const ucid_t crash_chunks[] = {
    { 5, 3, 9, 0 },  { 4, 3, 9, 0 },    { 5, 2, 9, 0 },   { 200, 60, 17, 0 }, { 201, 60, 17, 0 },
    { 12, 1, 12, 1 }, { 0, 0, 0, 2 },   { 255, 63, 255, 0 }, { 100, 5, 100, 0 }, { 3, 0, 3, 6 },
    { 64, 10, 130, 0 }, { 65, 10, 130, 0 },
};
const int32_t crash_chunk_count = (int32_t)( sizeof( crash_chunks ) / sizeof( crash_chunks[ 0 ] ) );

std::vector<uint8_t> CommitPayload( int64_t round, int32_t chunk ) {
    const size_t size = 64 + (size_t)( ( round * 37 + chunk * 11 ) % 40 ) * 24;
    std::vector<uint8_t> bytes( size );
    for ( size_t i = 0; i < size; i++ ) {
        bytes[ i ] = (uint8_t)( round * 131 + chunk * 17 + i * 7 );
    }
    return bytes;
}

enum class Folding { at_bound, every_commit, save_and_quit };

// The child: commits round after round until it is killed, reporting each
// round once its commit has returned.
[[noreturn]] void CommitForever( const std::string &folder, int report, Folding folding ) {
    TestText folder_text( folder );
    SaveFile sf;
    SaveFileInit( &sf );
    const world_sizes_t c = WorldSizesOfNewGame();
    bool exists = false;
    bool ok = false;
    if ( SaveFileOpenExisting( &sf, &folder_text.s, &c, &exists, &ok ) != SUCCESS || ( exists && ! ok ) ) {
        _exit( 2 );
    }
    if ( folding == Folding::every_commit ) {
        sf.checkpoint_bytes = 1;
    }
    if ( ! exists ) {
        bool created = false;
        if ( SaveFileCreateNew( &sf, &folder_text.s, &c, &created, &ok ) != SUCCESS || ! ok ) {
            _exit( 3 );
        }
    }
    savefile_world_state_t state = {};
    SaveFileGetWorldState( &sf, &state );
    for ( int64_t round = state.tick + 1;; round++ ) {
        for ( int32_t k = 0; k < crash_chunk_count; k++ ) {
            const std::vector<uint8_t> payload = CommitPayload( round, k );
            if ( SaveFileWriteChunk( &sf, &crash_chunks[ k ], payload.data(), (int32_t)payload.size(), &ok ) !=
                     SUCCESS ||
                 ! ok ) {
                _exit( 4 );
            }
        }
        state.tick = round;
        SaveFileSetWorldState( &sf, &state );
        SaveFileCommit( &sf, &ok );
        if ( ! ok ) {
            _exit( 5 );
        }
        const int32_t reported = (int32_t)round;
        if ( write( report, &reported, sizeof( reported ) ) != (ssize_t)sizeof( reported ) ) {
            _exit( 6 );
        }
        if ( folding == Folding::save_and_quit && round % 2 == 0 ) {
            SaveFileClose( &sf );
            if ( SaveFileOpenExisting( &sf, &folder_text.s, &c, &exists, &ok ) != SUCCESS || ! exists || ! ok ) {
                _exit( 7 );
            }
        }
    }
}

int32_t CrashTrials() {
    const char *text = getenv( "VELDMOOR_CRASH_TRIALS" );
    const int32_t trials = text != NULL ? atoi( text ) : 30;
    return trials > 0 ? trials : 30;
}

class SaveFileCrashTest : public CoreTest {};

TEST_F( SaveFileCrashTest, EveryKillLeavesTheLastCommitOrTheOneInFlight ) {
    const std::string folder = TestTempDir();
    const std::string path = folder + "/shadow.sav";
    std::mt19937 random( 20261212 );
    // The kill comes after 0, 1 or 2 reports and a random part of a commit's
    // time, measured as the trials go, so that every build, however slow,
    // is killed as often inside a commit as between two.
    std::uniform_int_distribution<int> reports_first( 0, 2 );
    std::uniform_real_distribution<double> part_of_commit( 0.0, 1.5 );
    double commit_seconds = 0.03;
    int64_t last = 0;  // the last commit known to be in the file
    int32_t in_flight_found = 0;
    int32_t journals_found = 0;
    const int32_t trials = CrashTrials();
    for ( int32_t trial = 0; trial < trials; trial++ ) {
        int32_t reported = (int32_t)last;
        const Folding folding = (Folding)( trial % 3 );
        ASSERT_NO_FATAL_FAILURE( KillWhileWorking<int32_t>(
            [ &folder, folding ]( int fd ) { CommitForever( folder, fd, folding ); }, reports_first( random ), &commit_seconds,
            part_of_commit( random ), &reported, trial ) );
        last = reported;

        const std::vector<uint8_t> journal = TestReadBytes( path + ".journal" );
        if ( journal.size() >= 8 && std::string( journal.begin(), journal.begin() + 8 ) == "VLD jrnl" ) {
            journals_found++;
        }
        SaveFile sf;
        SaveFileInit( &sf );
        TestText folder_text( folder );
        const world_sizes_t c = WorldSizesOfNewGame();
        bool exists = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf, &folder_text.s, &c, &exists, &ok ) );
        if ( ! exists ) {
            EXPECT_EQ( 0, last ) << "trial " << trial << ": a reported commit must leave a file";
            SaveFileDestroy( &sf );
            continue;
        }
        ASSERT_TRUE( ok ) << "trial " << trial << ": the file must open after a kill";
        savefile_world_state_t state = {};
        SaveFileGetWorldState( &sf, &state );
        ASSERT_TRUE( state.tick == last || state.tick == last + 1 )
            << "trial " << trial << ": the file holds commit " << state.tick << ", last reported " << last;
        if ( state.tick == last + 1 ) {
            in_flight_found++;
        }
        for ( int32_t k = 0; k < crash_chunk_count; k++ ) {
            bool found = false;
            ASSERT_EQ( SUCCESS, SaveFileReadChunkPayload( &sf, &crash_chunks[ k ], 0, &found, &ok ) );
            ASSERT_TRUE( ok ) << "trial " << trial << " chunk " << k;
            if ( state.tick == 0 ) {
                EXPECT_FALSE( found );
                continue;
            }
            ASSERT_TRUE( found ) << "trial " << trial << " chunk " << k;
            const uint8_t *p = (const uint8_t *)sf.load_buffer.elements;
            ASSERT_EQ( CommitPayload( state.tick, k ), std::vector<uint8_t>( p, p + sf.load_buffer.nb_elements ) )
                << "trial " << trial << " chunk " << k << ": not the bytes of commit " << state.tick;
        }
        last = state.tick;
        SaveFileDestroy( &sf );
    }
    std::printf( "%d trials, last commit %lld, %d found the commit in flight, %d found a journal\n", (int)trials,
                 (long long)last, (int)in_flight_found, (int)journals_found );
    EXPECT_GT( last, 0 ) << "no commit was ever made: the trials were too short to test anything";
}

}  // namespace
