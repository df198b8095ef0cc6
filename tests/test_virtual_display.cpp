// The virtual-display launcher that every program needing a display runs
// through: many displays started at the same moment each get a number of
// their own, a display that cannot start says so instead of running the
// program, and the display never outlives its program, whether the program
// ends, is killed, or the launcher is asked to stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Only there so that a broken launcher cannot hang the suite: a busy machine
// starting many servers at once can take long.
const int kDeadlineSeconds = 300;

int WaitExitCode( pid_t pid ) { return TestWaitExitCode( pid, kDeadlineSeconds ); }

// Waits until the file holds a whole line; false at the deadline or once the
// writer's launcher has ended without.
bool WaitForLine( const fs::path &path, pid_t launcher ) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( kDeadlineSeconds );
    while ( std::chrono::steady_clock::now() < deadline ) {
        const bool running = TestIsRunning( launcher );
        if ( TestReadFile( path ).find( '\n' ) != std::string::npos ) {
            return true;
        }
        if ( !running ) {
            return false;
        }
        std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
    }
    return false;
}

// The process no longer exists (ended and reaped by its parent).
bool Gone( int pid ) { return pid > 0 && kill( pid, 0 ) != 0 && errno == ESRCH; }

struct Launch {
    std::string folder;
    pid_t launcher = -1;
    int code = -1;
    std::string Report() const { return folder + "/report.txt"; }
    std::string Output() const { return TestReadFile( folder + "/output.txt" ); }
};

Launch Start( const std::string &program, const std::string &screen = TEST_VIRTUAL_SCREEN ) {
    Launch run;
    run.folder = TestTempDir();
    run.launcher = TestVirtualDisplayStart( { "sh", "-c", program }, run.folder, run.folder + "/output.txt",
                                            run.Report(), screen );
    return run;
}

// What each program writes: the display it got, and whether its cookie file
// was there for it.
const char *const kShowDisplay = "echo \"$DISPLAY\" > ran.txt; test -s \"$XAUTHORITY\" && echo cookie >> ran.txt";

// Sixteen displays alive together: each program shows its display, then
// holds it until all sixteen have shown theirs (a number freed by a display
// that already ended may rightly be taken again).
TEST( VirtualDisplay, SixteenStartedAtOnceGetSixteenDisplays ) {
    const std::string gate = TestTempDir() + "/open";
    const std::string program = std::string( kShowDisplay ) + "; while [ ! -e '" + gate + "' ]; do sleep 0.05; done";
    std::vector<Launch> runs;
    for ( int i = 0; i < 16; i++ ) {
        runs.push_back( Start( program ) );
        ASSERT_GT( runs.back().launcher, 0 );
    }
    for ( const Launch &run : runs ) {
        EXPECT_TRUE( WaitForLine( run.folder + "/ran.txt", run.launcher ) )
            << "a program did not start: " << TestVirtualDisplayProblem( run.Report() ) << run.Output();
    }
    WriteFile( gate, "all sixteen are up" );
    for ( Launch &run : runs ) {
        run.code = WaitExitCode( run.launcher );
    }
    std::set<int> numbers;
    int ran = 0;
    for ( const Launch &run : runs ) {
        SCOPED_TRACE( run.folder );
        ASSERT_EQ( "", TestVirtualDisplayProblem( run.Report() ) ) << run.Output();
        EXPECT_EQ( 0, run.code ) << run.Output();
        const TestVirtualDisplayReport report = TestReadVirtualDisplayReport( run.Report() );
        numbers.insert( report.number );
        const std::string shown = TestReadFile( run.folder + "/ran.txt" );
        EXPECT_EQ( ":" + std::to_string( report.number ) + "\ncookie\n", shown )
            << "the program did not run on the display its launcher reported, with its cookie";
        ran += shown.empty() ? 0 : 1;
        EXPECT_TRUE( Gone( report.server ) ) << "the display outlived its program";
    }
    EXPECT_EQ( 16u, numbers.size() ) << "two launchers shared a display";
    EXPECT_EQ( 16, ran );
}

TEST( VirtualDisplay, ADisplayThatCannotStartSaysSoAndRunsNothing ) {
    Launch run = Start( kShowDisplay, "-screen 0 1280x800x24 -no-such-option" );
    ASSERT_GT( run.launcher, 0 );
    run.code = WaitExitCode( run.launcher );
    EXPECT_EQ( 125, run.code );
    const std::string problem = TestVirtualDisplayProblem( run.Report() );
    EXPECT_EQ( 0u, problem.rfind( "could not start a virtual display: ", 0 ) ) << problem;
    EXPECT_NE( std::string::npos, problem.find( "-no-such-option" ) ) << "the server's reason is lost: " << problem;
    EXPECT_NE( std::string::npos, run.Output().find( problem ) ) << "the output does not say so: " << run.Output();
    EXPECT_FALSE( fs::exists( run.folder + "/ran.txt" ) ) << "the program ran without a display";
}

// The display ends with its program however the program ends: killed, or
// stopped with its launcher.
TEST( VirtualDisplay, TheDisplayEndsWhenTheProgramIsKilledOrTheLauncherStopped ) {
    const struct Case {
        bool kill_program;  // else the launcher is asked to stop
        int signal;
        int code;  // the launcher's
    } cases[] = {
        { true, SIGKILL, 128 + SIGKILL },
        { false, SIGTERM, 128 + SIGTERM },
        { false, SIGINT, 128 + SIGINT },
    };
    for ( const Case &k : cases ) {
        SCOPED_TRACE( std::string( k.kill_program ? "program " : "launcher " ) + strsignal( k.signal ) );
        Launch run = Start( "echo $$ > pid.txt; exec sleep 100000" );
        ASSERT_GT( run.launcher, 0 );
        if ( !WaitForLine( run.folder + "/pid.txt", run.launcher ) ) {
            kill( run.launcher, SIGKILL );
            WaitExitCode( run.launcher );
            FAIL() << "the program did not start: " << TestVirtualDisplayProblem( run.Report() ) << run.Output();
        }
        const int program = std::stoi( TestReadFile( run.folder + "/pid.txt" ) );
        const TestVirtualDisplayReport report = TestReadVirtualDisplayReport( run.Report() );
        ASSERT_GT( report.server, 0 ) << run.Output();
        ASSERT_FALSE( Gone( report.server ) );
        kill( k.kill_program ? program : run.launcher, k.signal );
        EXPECT_EQ( k.code, WaitExitCode( run.launcher ) ) << run.Output();
        EXPECT_TRUE( Gone( report.server ) ) << "the display outlived its program";
        EXPECT_TRUE( Gone( program ) ) << "the program outlived its launcher";
    }
}

}  // namespace
