// The whole program: start-up and an orderly stop under a virtual display, the
// single-instance lock, and the application record's version texts and
// teardown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cs_process.h"
#include "cs_threads.h"
#include "sys_instance.h"
#include "test_support.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

// Generous: only there so a broken program cannot hang the suite.
const int PROGRAM_DEADLINE_SECONDS = 120;

std::string ProgramPath() {
    const char *program = getenv( "VELDMOOR_PROGRAM" );
    return program != nullptr ? program : "";
}

std::string ReadFile( const fs::path &path ) {
    std::ifstream in( path, std::ios::binary );
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A working folder like the repository root: data/ and dev_data/ from the
// sources, appdata/ still to be made.
std::string MakeWorkingFolder() {
    std::string folder = TestTempDir();
    for ( const char *name : { "data", "dev_data" } ) {
        fs::path source = fs::path( TestSourceDir() ) / name;
        if ( fs::exists( source ) ) {
            fs::create_directory_symlink( source, fs::path( folder ) / name );
        }
    }
    return folder;
}

// Starts a program (a path, or a name looked up in PATH) in a folder with some
// environment variables replaced (an empty value removes the variable);
// standard output and error go to files. Returns the process id.
pid_t Spawn( const std::vector<std::string> &arguments, const std::string &folder,
             const std::map<std::string, std::string> &variables, const std::string &output_path,
             int stdin_fd = -1 ) {
    std::vector<std::string> environment;
    for ( char **entry = environ; *entry != nullptr; entry++ ) {
        std::string text = *entry;
        std::string name = text.substr( 0, text.find( '=' ) );
        if ( variables.count( name ) == 0 ) {
            environment.push_back( text );
        }
    }
    for ( const auto &variable : variables ) {
        if ( !variable.second.empty() ) {
            environment.push_back( variable.first + "=" + variable.second );
        }
    }
    std::vector<char *> argv;
    for ( const std::string &argument : arguments ) {
        argv.push_back( const_cast<char *>( argument.c_str() ) );
    }
    argv.push_back( nullptr );
    std::vector<char *> envp;
    for ( std::string &entry : environment ) {
        envp.push_back( entry.data() );
    }
    envp.push_back( nullptr );

    pid_t pid = fork();
    if ( pid == 0 ) {
        if ( chdir( folder.c_str() ) != 0 ) {
            _exit( 126 );
        }
        int out = open( output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644 );
        if ( out >= 0 ) {
            dup2( out, 1 );
            dup2( out, 2 );
            close( out );
        }
        if ( stdin_fd >= 0 ) {
            dup2( stdin_fd, 0 );
            close( stdin_fd );
        }
        execvpe( argv[ 0 ], argv.data(), envp.data() );
        _exit( 127 );
    }
    return pid;
}

// The exit code, or -1 when the program was killed or missed the deadline
// (it is then killed, so nothing is left running).
int WaitExitCode( pid_t pid ) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( PROGRAM_DEADLINE_SECONDS );
    for ( ;; ) {
        int status = 0;
        pid_t done = waitpid( pid, &status, WNOHANG );
        if ( done == pid ) {
            return WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
        }
        if ( done < 0 ) {
            return -1;
        }
        if ( std::chrono::steady_clock::now() > deadline ) {
            kill( pid, SIGKILL );
            waitpid( pid, &status, 0 );
            return -1;
        }
        std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
    }
}

// True while the process runs (it is not reaped, so its exit code stays).
bool IsRunning( pid_t pid ) {
    siginfo_t info;
    memset( &info, 0, sizeof( info ) );
    if ( waitid( P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT ) != 0 ) {
        return false;
    }
    return info.si_pid == 0;
}

// Waits until a file holds a given text; false at the deadline or once the
// process that should write it has ended without.
bool WaitForText( const fs::path &path, const std::string &text, pid_t writer ) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( PROGRAM_DEADLINE_SECONDS );
    while ( std::chrono::steady_clock::now() < deadline ) {
        bool running = IsRunning( writer );
        if ( ReadFile( path ).find( text ) != std::string::npos ) {
            return true;
        }
        if ( !running ) {
            return false;
        }
        std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
    }
    return false;
}

// The value of "name=value;" in a text.
std::string Field( const std::string &text, const std::string &name ) {
    size_t start = text.find( name + "=" );
    if ( start == std::string::npos ) {
        return "";
    }
    start += name.size() + 1;
    return text.substr( start, text.find( ';', start ) - start );
}

const std::string XVFB_SCREEN = "-screen 0 1280x800x24";

std::map<std::string, std::string> GameEnvironment() {
    return { { "VELDMOOR_HEADLESS", "1" }, { "SDL_AUDIODRIVER", "dummy" } };
}

// Everything under a folder: kind, size, content and modification time, so
// that any change to any file shows.
std::map<std::string, std::string> Snapshot( const fs::path &root ) {
    std::map<std::string, std::string> entries;
    for ( const fs::directory_entry &entry : fs::recursive_directory_iterator( root ) ) {
        struct stat info;
        if ( stat( entry.path().c_str(), &info ) != 0 ) {
            entries[ entry.path().string() ] = "vanished";
            continue;
        }
        std::ostringstream description;
        description << ( S_ISDIR( info.st_mode ) ? "folder " : "file " ) << info.st_size << " "
                    << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec << " " << info.st_ino;
        if ( S_ISREG( info.st_mode ) ) {
            description << " " << ReadFile( entry.path() );
        }
        entries[ fs::relative( entry.path(), root ).string() ] = description.str();
    }
    return entries;
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if ( ProgramPath().empty() ) {
            GTEST_SKIP() << "VELDMOOR_PROGRAM names no program";
        }
    }
};

TEST_F( ProcessTest, StartsAndStopsCleanly ) {
    std::string folder = MakeWorkingFolder();
    auto variables = GameEnvironment();
    variables[ "VELDMOOR_QUIT_AFTER_FRAMES" ] = "20";
    pid_t pid = Spawn( { "xvfb-run", "-a", "-s", XVFB_SCREEN, ProgramPath() }, folder, variables,
                       folder + "/output.txt" );
    ASSERT_GT( pid, 0 );
    int code = WaitExitCode( pid );
    EXPECT_EQ( code, 0 ) << ReadFile( folder + "/output.txt" );

    const fs::path appdata = fs::path( folder ) / "appdata";
    for ( const char *name : { "", "analytics", "games", "logs" } ) {
        EXPECT_TRUE( fs::is_directory( appdata / name ) ) << "folder not created: appdata/" << name;
    }
    std::string common_log = ReadFile( appdata / "logs" / "common.log" );
    EXPECT_NE( common_log.find( "Version 6 \"Brannoch\"" ), std::string::npos ) << common_log;
    EXPECT_TRUE( fs::exists( appdata / APP_INSTANCE_LOCK_FILE_NAME ) );
    // Both halves came up and went down in order.
    EXPECT_NE( ReadFile( appdata / "logs" / "client.log" ).find( "Client stopped after" ), std::string::npos );
    EXPECT_NE( ReadFile( appdata / "logs" / "server.log" ).find( "Server stopped after" ), std::string::npos );
}

TEST_F( ProcessTest, HeldLockStopsTheProgramBeforeItWritesAnything ) {
    std::string folder = MakeWorkingFolder();
    const fs::path appdata = fs::path( folder ) / "appdata";
    fs::create_directories( appdata / "logs" );
    WriteFile( appdata / "logs" / "common.log", "the running instance's log\n" );
    int32_t lock = SYS_INSTANCE_LOCK_NONE;
    uint32_t platform_error = 0;
    ASSERT_EQ( SysInstanceLockAcquire( ( appdata / APP_INSTANCE_LOCK_FILE_NAME ).c_str(), &lock, &platform_error ),
               SYS_INSTANCE_ACQUIRED );
    auto before = Snapshot( appdata );

    // No display: an instance that wrongly went on would fail later, but only
    // after truncating the log, which the snapshot catches.
    auto variables = GameEnvironment();
    variables[ "DISPLAY" ] = "";
    pid_t pid = Spawn( { ProgramPath() }, folder, variables, folder + "/output.txt" );
    ASSERT_GT( pid, 0 );
    int code = WaitExitCode( pid );
    SysInstanceLockRelease( &lock );

    EXPECT_NE( code, 0 );
    EXPECT_NE( code, -1 ) << "the program crashed or hung";
    std::string output = ReadFile( folder + "/output.txt" );
    EXPECT_NE( output.find( "This application already runs!" ), std::string::npos ) << output;
    EXPECT_NE( output.find( "Multiple instances found" ), std::string::npos ) << output;
    EXPECT_EQ( Snapshot( appdata ), before ) << "the second instance changed the first one's files";
}

TEST_F( ProcessTest, SecondInstanceLeavesTheFirstAlone ) {
    std::string folder = MakeWorkingFolder();
    const fs::path appdata = fs::path( folder ) / "appdata";

    // One virtual display for both instances: it lives as long as its "cat"
    // reads our pipe.
    int pipe_fds[ 2 ];
    ASSERT_EQ( pipe( pipe_fds ), 0 );
    fcntl( pipe_fds[ 1 ], F_SETFD, FD_CLOEXEC );
    pid_t display_pid = Spawn( { "xvfb-run", "-a", "-s", XVFB_SCREEN, "sh", "-c",
                                 "echo \"display=$DISPLAY;authority=$XAUTHORITY;end=;\" > display.txt; exec cat" },
                               folder, {}, folder + "/xvfb.txt", pipe_fds[ 0 ] );
    close( pipe_fds[ 0 ] );
    ASSERT_GT( display_pid, 0 );
    bool display_up = WaitForText( fs::path( folder ) / "display.txt", "end=;", display_pid );
    std::string display_line = ReadFile( fs::path( folder ) / "display.txt" );

    if ( display_up ) {
        auto variables = GameEnvironment();
        variables[ "DISPLAY" ] = Field( display_line, "display" );
        variables[ "XAUTHORITY" ] = Field( display_line, "authority" );
        pid_t first = Spawn( { ProgramPath() }, folder, variables, folder + "/first.txt" );
        ASSERT_GT( first, 0 );
        // Running: the server has come up after the client created its window.
        bool running = WaitForText( appdata / "logs" / "client.log", "Window ", first ) &&
                       WaitForText( appdata / "logs" / "server.log", "Version", first );
        if ( !running ) {
            kill( first, SIGKILL );
            WaitExitCode( first );
            close( pipe_fds[ 1 ] );
            WaitExitCode( display_pid );
            FAIL() << "the first instance did not come up: " << ReadFile( folder + "/first.txt" );
        }
        auto before = Snapshot( appdata );

        pid_t second = Spawn( { ProgramPath() }, folder, variables, folder + "/second.txt" );
        ASSERT_GT( second, 0 );
        int second_code = WaitExitCode( second );
        EXPECT_NE( second_code, 0 );
        EXPECT_NE( second_code, -1 ) << "the second instance crashed or hung";
        std::string output = ReadFile( folder + "/second.txt" );
        EXPECT_NE( output.find( "This application already runs!" ), std::string::npos ) << output;
        EXPECT_EQ( Snapshot( appdata ), before ) << "the second instance changed the first one's files";

        // A termination request closes the game like its window's close box.
        kill( first, SIGTERM );
        EXPECT_EQ( WaitExitCode( first ), 0 ) << ReadFile( folder + "/first.txt" );
        EXPECT_NE( ReadFile( appdata / "logs" / "server.log" ).find( "Server stopped after" ), std::string::npos );
    } else {
        ADD_FAILURE() << "virtual display did not start: " << ReadFile( folder + "/xvfb.txt" );
    }
    close( pipe_fds[ 1 ] );
    EXPECT_EQ( WaitExitCode( display_pid ), 0 );
}

// --- The single-instance lock ------------------------------------------------

TEST( InstanceLockTest, OneHolderAtATime ) {
    std::string folder = TestTempDir();
    const std::string path = folder + "/game.lock";
    WriteFile( path, "kept" );

    int32_t first = SYS_INSTANCE_LOCK_NONE;
    int32_t second = SYS_INSTANCE_LOCK_NONE;
    uint32_t platform_error = 0;
    ASSERT_EQ( SysInstanceLockAcquire( path.c_str(), &first, &platform_error ), SYS_INSTANCE_ACQUIRED );
    EXPECT_NE( first, SYS_INSTANCE_LOCK_NONE );
    EXPECT_EQ( SysInstanceLockAcquire( path.c_str(), &second, &platform_error ), SYS_INSTANCE_TAKEN )
        << "a second holder got the lock";
    EXPECT_EQ( second, SYS_INSTANCE_LOCK_NONE );

    SysInstanceLockRelease( &first );
    EXPECT_EQ( first, SYS_INSTANCE_LOCK_NONE );
    SysInstanceLockRelease( &first );  // a second release does nothing
    EXPECT_EQ( SysInstanceLockAcquire( path.c_str(), &second, &platform_error ), SYS_INSTANCE_ACQUIRED )
        << "the lock outlived its release";
    SysInstanceLockRelease( &second );
    EXPECT_EQ( ReadFile( path ), "kept" ) << "looking at the lock changed the lock file";

    EXPECT_EQ( SysInstanceLockAcquire( ( folder + "/missing/game.lock" ).c_str(), &second, &platform_error ),
               SYS_INSTANCE_FAILED )
        << "a lock file that cannot exist taken for a running instance";
    EXPECT_NE( platform_error, 0u );
    EXPECT_EQ( second, SYS_INSTANCE_LOCK_NONE );
}

// --- The application record, in this process --------------------------------

TEST( AppRecordTest, VersionTexts ) {
    AppInit();
    app.version = 6;
    ASSERT_EQ( MStringCopyChars( &app.codename, "Brannoch" ), 0 );
    ASSERT_EQ( MStringCopyChars( &app.build_hash, "0a1b2c3d" ), 0 );

    struct version_case_t {
        const char *fault;
        uint8_t with_build_info;
        uint8_t debug;
        uint8_t dirty;
        const char *suffix;
        const char *expected;
    } cases[] = {
        { "short text must carry no brackets", 0, 0, 0, "",
          "Version 6 \"Brannoch\" - Concept demo: gameplay and visuals are subject to change." },
        { "long text must carry the build", 1, 0, 0, "",
          "Version 6 \"Brannoch\" [0a1b2c3d, release] - Concept demo: gameplay and visuals are subject to change." },
        { "debug build must show its build even in the short text", 0, 1, 0, "",
          "Version 6 \"Brannoch\" [0a1b2c3d, debug] - Concept demo: gameplay and visuals are subject to change." },
        { "modified sources must say so", 0, 0, 1, "",
          "Version 6 \"Brannoch\" [0a1b2c3d-dirty, release] - Concept demo: gameplay and visuals are subject to "
          "change." },
        { "suffix must follow the number", 0, 0, 0, "b",
          "Version 6b \"Brannoch\" - Concept demo: gameplay and visuals are subject to change." },
    };
    MString out;
    MStringInit( &out );
    ASSERT_EQ( MStringCopyChars( &out, "old text that must go" ), 0 );
    for ( const version_case_t &c : cases ) {
        app.debug = c.debug;
        app.dirty = c.dirty;
        ASSERT_EQ( MStringCopyChars( &app.version_suffix, c.suffix ), 0 );
        ASSERT_EQ( AppVersionStringFormat( &out, c.with_build_info ), 0 ) << c.fault;
        EXPECT_STREQ( MStringText( &out ), c.expected ) << c.fault;
    }
    EXPECT_EQ( AppVersionStringFormat( nullptr, 1 ), 0 ) << "a null text must be a harmless no-op";
    MStringDestroy( &out );
    app.debug = 0;
    app.dirty = 0;
    AppDestroy();
}

TEST( AppRecordTest, CreateAndDestroyTwiceInAFolder ) {
    std::string folder = MakeWorkingFolder();
    fs::path previous = fs::current_path();
    fs::current_path( folder );

    AppInit();
    ASSERT_EQ( AppCreate(), 0 );
    EXPECT_STREQ( MStringText( &app.path_appdata ), "appdata" );
    EXPECT_STREQ( MStringText( &app.path_analytics ), "appdata/analytics" );
    EXPECT_STREQ( MStringText( &app.path_games ), "appdata/games" );
    EXPECT_STREQ( MStringText( &app.path_logs ), "appdata/logs" );
    EXPECT_STREQ( MStringText( &app.path_data ), "data" );
    EXPECT_STREQ( MStringText( &app.path_dev_data ), "dev_data" );
    EXPECT_NE( app.common_log, nullptr );
    EXPECT_EQ( app.version, 6 );
    EXPECT_EQ( std::string( MStringText( &app.version_text ) ).find( '[' ), std::string::npos );
    EXPECT_NE( std::string( MStringText( &app.version_text_long ) ).find( '[' ), std::string::npos );
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].logfile, app.common_log );

    AppDestroy();
    EXPECT_EQ( app.common_log, nullptr );
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].logfile, nullptr );
    EXPECT_TRUE( MStringIsEmpty( &app.version_text ) );
    EXPECT_TRUE( MStringIsEmpty( &app.path_logs ) );
    // A second teardown finds nothing left to do.
    AppDestroy();
    EXPECT_EQ( app.common_log, nullptr );

    // The lock went with the first teardown: the folder can be taken again.
    int32_t lock = SYS_INSTANCE_LOCK_NONE;
    uint32_t platform_error = 0;
    EXPECT_EQ( SysInstanceLockAcquire( "appdata/" APP_INSTANCE_LOCK_FILE_NAME, &lock, &platform_error ),
               SYS_INSTANCE_ACQUIRED );
    SysInstanceLockRelease( &lock );
    fs::current_path( previous );
}

TEST( AppRecordTest, MissingDataFailsStartUpAfterTheFolders ) {
    std::string folder = TestTempDir();
    fs::path previous = fs::current_path();
    fs::current_path( folder );

    AppInit();
    EXPECT_NE( AppCreate(), 0 ) << "start-up without data/ must fail";
    for ( const char *name : { "appdata", "appdata/analytics", "appdata/games", "appdata/logs" } ) {
        EXPECT_TRUE( fs::is_directory( name ) ) << "folder not created: " << name;
    }
    EXPECT_EQ( app.common_log, nullptr ) << "the failed start-up must close its log";
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].logfile, nullptr );
    fs::current_path( previous );
}

TEST( AppRecordTest, AppdataTakenByAFileFailsStartUp ) {
    std::string folder = TestTempDir();
    fs::path previous = fs::current_path();
    fs::current_path( folder );
    WriteFile( "appdata", "not a folder" );

    AppInit();
    EXPECT_NE( AppCreate(), 0 );
    EXPECT_EQ( app.common_log, nullptr );
    EXPECT_EQ( ReadFile( "appdata" ), "not a folder" );
    fs::current_path( previous );
}

}  // namespace
