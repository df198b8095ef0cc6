// Test programs leave nothing in the temporary folder: the folders of
// TestTempDir, of TestWorld's games (those already at the end of their case)
// and of the process tests' working folders are gone when a program that
// passed exits, also those a death test's child made. A failing case keeps
// its folder and prints where it is.
//
// Each check starts a test program (this one, on its disabled probe cases, or
// another one of the build) with its temporary folder pointed at a fresh
// folder of our own, and looks at what is left in it afterwards.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_world_support.h"

namespace fs = std::filesystem;

namespace {

// What a child test program printed and how it ended.
struct ChildRun {
    int exit_code = -1;
    std::string output;
};

// Runs a program with TMPDIR set to `temp` and without the inherited root of
// this program's own folders, so that it makes a root of its own in `temp`.
ChildRun RunWithTemp( const std::string &program, const std::string &arguments, const std::string &temp ) {
    const std::string command =
        "env -u VELDMOOR_TEST_TEMP_ROOT TMPDIR='" + temp + "' '" + program + "' " + arguments + " 2>&1";
    ChildRun run;
    FILE *pipe = popen( command.c_str(), "r" );
    if ( pipe == nullptr ) {
        return run;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ( ( n = fread( buffer.data(), 1, buffer.size(), pipe ) ) > 0 ) {
        run.output.append( buffer.data(), n );
    }
    const int status = pclose( pipe );
    run.exit_code = WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
    return run;
}

std::string SelfPath() { return fs::read_symlink( "/proc/self/exe" ).string(); }

// Every path below `folder`, for a readable failure message.
std::vector<std::string> Contents( const std::string &folder ) {
    std::vector<std::string> paths;
    std::error_code ec;
    for ( const auto &entry : fs::recursive_directory_iterator( folder, ec ) ) {
        paths.push_back( entry.path().string() );
    }
    return paths;
}

std::string Joined( const std::vector<std::string> &paths ) {
    std::string text;
    for ( const std::string &p : paths ) {
        text += p + "\n";
    }
    return text;
}

void Touch( const std::string &folder, const char *name ) { std::ofstream( fs::path( folder ) / name ) << "x"; }

}  // namespace

// --- Probe cases: run only when a check below asks for them. ---

TEST( TempCleanupProbe, DISABLED_FoldersOfAPassingCase ) {
    const std::string a = TestTempDir();
    const std::string b = TestTempDir();
    EXPECT_NE( a, b );
    Touch( a, "file" );
    fs::create_directories( fs::path( b ) / "deeper" / "still" );
    Touch( ( fs::path( b ) / "deeper" / "still" ).string(), "file" );
}

TEST( TempCleanupProbe, DISABLED_FoldersOfADeathTestChild ) {
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    EXPECT_EXIT(
        {
            Touch( TestTempDir(), "made by the child" );
            _exit( 0 );
        },
        ::testing::ExitedWithCode( 0 ), "" );
    GTEST_FLAG_SET( death_test_style, "fast" );
    EXPECT_EXIT(
        {
            Touch( TestTempDir(), "made by the forked child" );
            _exit( 0 );
        },
        ::testing::ExitedWithCode( 0 ), "" );
}

TEST( TempCleanupProbe, DISABLED_AFailingCaseKeepsItsFolder ) {
    Touch( TestTempDir(), "kept" );
    ADD_FAILURE() << "this probe fails on purpose";
}

class TempCleanupWorld : public TestWorld {};

// The games folder of the case before, for the case after it.
std::string previous_games_folder;

TEST_F( TempCleanupWorld, DISABLED_AGameWithAPlayerAndASave ) {
    NewGame();
    ASSERT_NE( nullptr, AddPlayer() );
    Step( 2 );
    previous_games_folder = GamesFolder();
}

// Run right after the case above, in the same program: its save file went
// with it, not at the program's exit.
TEST_F( TempCleanupWorld, DISABLED_TheSaveOfAPassedCaseIsGoneBeforeTheNext ) {
    ASSERT_FALSE( previous_games_folder.empty() ) << "run after DISABLED_AGameWithAPlayerAndASave";
    EXPECT_FALSE( fs::exists( previous_games_folder ) ) << previous_games_folder;
}

TEST_F( TempCleanupWorld, DISABLED_AFailingGameKeepsItsGamesFolder ) {
    NewGame();
    ASSERT_NE( nullptr, AddPlayer() );
    Step( 2 );
    ADD_FAILURE() << "this probe fails on purpose";
}

// --- The checks. ---

class TempCleanup : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ( fs::temp_directory_path() / "veldmoor-cleanup-check-XXXXXX" ).string();
        std::vector<char> buffer( pattern.begin(), pattern.end() );
        buffer.push_back( '\0' );
        ASSERT_NE( nullptr, mkdtemp( buffer.data() ) );
        temp_ = buffer.data();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all( temp_, ec );
    }
    std::string temp_;
};

TEST_F( TempCleanup, PassingProgramsLeaveNothingBehind ) {
    struct Case {
        const char *what;
        std::string program;
        std::string arguments;
    };
    const char *build = getenv( "VELDMOOR_BUILD_DIR" );
    const std::string build_dir = build != nullptr ? build : fs::path( SelfPath() ).parent_path().string();
    const Case cases[] = {
        { "TestTempDir folders, nested files", SelfPath(),
          "--gtest_also_run_disabled_tests --gtest_filter=TempCleanupProbe.DISABLED_FoldersOfAPassingCase" },
        { "folders made by death-test children", SelfPath(),
          "--gtest_also_run_disabled_tests --gtest_filter=TempCleanupProbe.DISABLED_FoldersOfADeathTestChild" },
        { "TestWorld's games folder and save file, gone with their case", SelfPath(),
          "--gtest_also_run_disabled_tests --gtest_filter=TempCleanupWorld.DISABLED_AGameWithAPlayerAndASave:"
          "TempCleanupWorld.DISABLED_TheSaveOfAPassedCaseIsGoneBeforeTheNext" },
        { "the process tests' working folders", build_dir + "/test_process",
          "--gtest_filter=ProcessTest.HeldLockStopsTheProgramBeforeItWritesAnything:InstanceLockTest.*:"
          "AppRecordTest.CreateAndDestroyTwiceInAFolder" },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.what );
        if ( ! fs::exists( c.program ) ) {
            ADD_FAILURE() << "no program " << c.program;
            continue;
        }
        const ChildRun run = RunWithTemp( c.program, c.arguments, temp_ );
        ASSERT_EQ( 0, run.exit_code ) << run.output;
        EXPECT_EQ( std::string::npos, run.output.find( "Running 0 tests" ) ) << "the filter matched nothing:\n" << run.output;
        const std::vector<std::string> left = Contents( temp_ );
        EXPECT_TRUE( left.empty() ) << "left behind:\n" << Joined( left );
    }
}

TEST_F( TempCleanup, AFailingCaseKeepsItsFolderAndSaysWhere ) {
    const ChildRun run = RunWithTemp(
        SelfPath(), "--gtest_also_run_disabled_tests --gtest_filter=TempCleanupProbe.DISABLED_AFailingCaseKeepsItsFolder",
        temp_ );
    EXPECT_NE( 0, run.exit_code );
    const std::string marker = "Kept the folder of the failing case TempCleanupProbe.DISABLED_AFailingCaseKeepsItsFolder: ";
    const size_t at = run.output.find( marker );
    ASSERT_NE( std::string::npos, at ) << run.output;
    const size_t from = at + marker.size();
    const std::string kept = run.output.substr( from, run.output.find( '\n', from ) - from );
    EXPECT_EQ( 0u, kept.rfind( temp_, 0 ) ) << kept << " is not in " << temp_;
    EXPECT_TRUE( fs::exists( fs::path( kept ) / "kept" ) ) << Joined( Contents( temp_ ) );
}

TEST_F( TempCleanup, AFailingGameKeepsItsGamesFolder ) {
    const ChildRun run = RunWithTemp(
        SelfPath(), "--gtest_also_run_disabled_tests --gtest_filter=TempCleanupWorld.DISABLED_AFailingGameKeepsItsGamesFolder",
        temp_ );
    EXPECT_NE( 0, run.exit_code );
    bool games_kept = false;
    for ( const std::string &path : Contents( temp_ ) ) {
        games_kept |= fs::path( path ).filename() == "games" && fs::is_directory( path );
    }
    EXPECT_TRUE( games_kept ) << run.output << Joined( Contents( temp_ ) );
}
