// The whole program: start-up and an orderly stop under a virtual display, the
// single-instance lock, and the application record's version texts and
// teardown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cs_json.h"
#include "cs_mfile.h"
#include "cs_process.h"
#include "cs_threads.h"
#include "sys_instance.h"
#include "test_support.h"

// The test process's own environment; Spawn copies it entry by entry into each child, dropping or
// replacing only the names a test passes in.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Generous: only there so a broken program cannot hang the suite. A start of
// the sanitizer build takes seconds, but a machine busy with other builds can
// stretch it many times over; the suite's own time-out is longer still.
const int PROGRAM_DEADLINE_SECONDS = 300;

// Returns an empty string when the variable is unset, and ProcessTest::SetUp skips on exactly that
// case, so every ProcessTest body can rely on a non-empty path. The lock and record tests below
// never call it.
std::string ProgramPath() {
    const char *program = getenv( "VELDMOOR_PROGRAM" );
    return program != nullptr ? program : "";
}

// A working folder like the repository root: data/ and dev_data/ from the
// sources, appdata/ still to be made.
std::string MakeWorkingFolder() {
    // The data folders are linked, not copied, so a run reads the sources' own files. A test that
    // must damage data therefore uses MakeCopiedWorkingFolder instead.
    std::string folder = TestTempDir();
    for ( const char *name : { "data", "dev_data" } ) {
        fs::path source = fs::path( TestSourceDir() ) / name;
        // A source folder that does not exist is simply left out; the program's own start-up check
        // then reports the missing folder.
        if ( fs::exists( source ) ) {
            fs::create_directory_symlink( source, fs::path( folder ) / name );
        }
    }
    return folder;
}

// The user that runs a program whose permission checks must bite: root passes
// every one of them.
struct Unprivileged {
    // Both ids stay 0 unless `needed` is set, and Spawn, CanRunAs and ChangeOwner look at `needed`
    // before they use them.
    uid_t uid = 0;
    gid_t gid = 0;
    bool needed = false;  // only when the tests run as root
};

Unprivileged UnprivilegedUser() {
    Unprivileged user;
    // A test process that is not root is already subject to permission checks, so no other user is
    // needed and the default record is returned.
    if ( geteuid() != 0 ) {
        return user;
    }
    // getpwnam gives null when the system has no such entry; both ids then take the fallback value
    // in its place.
    const struct passwd *nobody = getpwnam( "nobody" );
    user.uid = nobody != nullptr ? nobody->pw_uid : 65534;
    user.gid = nobody != nullptr ? nobody->pw_gid : 65534;
    user.needed = true;
    return user;
}

// Whether a child can become that user here (a container may forbid it).
bool CanRunAs( const Unprivileged &as ) {
    // Nothing has to be dropped, so the check passes without forking.
    if ( !as.needed ) {
        return true;
    }
    // The drop is tried in a throwaway child, because setuid in the test process itself could not
    // be undone and would change every later test.
    pid_t pid = fork();
    if ( pid == 0 ) {
        // The same order Spawn uses: supplementary groups, then the group, then the user last,
        // because once the user id is dropped the process may no longer change its groups or group
        // id. The `&&` chain stops at the first failure, and any failure gives exit status 1.
        _exit( setgroups( 0, nullptr ) == 0 && setgid( as.gid ) == 0 && setuid( as.uid ) == 0 ? 0 : 1 );
    }
    int status = 0;
    // A failed fork (pid -1), a child killed by a signal, and any non-zero exit all count as
    // "cannot run as that user".
    return pid > 0 && waitpid( pid, &status, 0 ) == pid && WIFEXITED( status ) && WEXITSTATUS( status ) == 0;
}

// Starts a program (a path, or a name looked up in PATH) in a folder with some
// environment variables replaced (an empty value removes the variable);
// standard output and error go to files. With `as` needed, the program runs
// as that user. Returns the process id.
pid_t Spawn( const std::vector<std::string> &arguments, const std::string &folder,
             const std::map<std::string, std::string> &variables, const std::string &output_path,
             int stdin_fd = -1, const Unprivileged &as = Unprivileged() ) {
    // The child's environment is built in two passes. First, inherited entries whose name is not
    // in `variables` are kept. Then each override with a non-empty value is added. Example: {
    // DISPLAY: "" } drops DISPLAY altogether, while { VELDMOOR_HEADLESS: "1" } replaces any
    // inherited value with 1.
    std::vector<std::string> environment;
    for ( char **entry = environ; *entry != nullptr; entry++ ) {
        std::string text = *entry;
        // An entry with no '=' yields npos from find, so substr takes the whole text as the name.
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
    // The pointers point into the caller's `arguments`, which live until Spawn returns; exec
    // copies them into the new image before then. The const_cast is only there because execvpe's
    // parameter type is char *const[].
    std::vector<char *> argv;
    for ( const std::string &argument : arguments ) {
        argv.push_back( const_cast<char *>( argument.c_str() ) );
    }
    argv.push_back( nullptr );
    // These pointers point into `environment`, which must not grow after this point, or the
    // pointers would dangle. Both arrays are built before the fork, so the child only has to make
    // system calls.
    std::vector<char *> envp;
    for ( std::string &entry : environment ) {
        envp.push_back( entry.data() );
    }
    envp.push_back( nullptr );

    // A failed fork returns -1 to the caller, whose ASSERT_GT on the pid reports it.
    pid_t pid = fork();
    if ( pid == 0 ) {
        // The folder is entered first so that a relative program path such as "./veldmoor" and the
        // program's own relative paths such as appdata/ resolve inside the working folder. The
        // distinct exit code 126 marks a folder that could not be entered.
        if ( chdir( folder.c_str() ) != 0 ) {
            _exit( 126 );
        }
        // If the output file cannot be opened, the child keeps the test's own standard output and
        // error.
        int out = open( output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644 );
        if ( out >= 0 ) {
            // Output and error share one file, so a test searches a single text for captions,
            // error lines and assertion messages.
            dup2( out, 1 );
            dup2( out, 2 );
            close( out );
        }
        // Used only for the virtual display's pipe. The extra descriptor is closed after dup2 so
        // that standard input is the child's only hold on the pipe's read end.
        if ( stdin_fd >= 0 ) {
            dup2( stdin_fd, 0 );
            close( stdin_fd );
        }
        // Rights are given up only after the folder has been entered and the output file opened,
        // so both are reached with the test's own rights. Exit code 125 marks a failed drop.
        if ( as.needed && ( setgroups( 0, nullptr ) != 0 || setgid( as.gid ) != 0 || setuid( as.uid ) != 0 ) ) {
            _exit( 125 );
        }
        // A name without a slash, such as "sh", is looked up in PATH. If exec returns at all, it
        // failed, and the child ends with 127 so that nothing of the test runs on in it.
        execvpe( argv[ 0 ], argv.data(), envp.data() );
        _exit( 127 );
    }
    return pid;
}

// The exit code, or -1 when the program was killed or missed the deadline
// (it is then killed, so nothing is left running).
int WaitExitCode( pid_t pid, int deadline_seconds = PROGRAM_DEADLINE_SECONDS ) {
    // The -1 result is what the broken-start rows call "crashed or hung", and what the instance
    // tests reject separately from a plain non-zero exit.
    return TestWaitExitCode( pid, deadline_seconds, true );
}

// Waits until a file holds a given text; false at the deadline or once the
// process that should write it has ended without.
bool WaitForText( const fs::path &path, const std::string &text, pid_t writer ) {
    // Each pass samples whether the writer runs before it reads the file. A writer that writes the
    // text and then exits between two passes is therefore still caught: the next pass sees it
    // stopped but reads the final file first.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( PROGRAM_DEADLINE_SECONDS );
    while ( std::chrono::steady_clock::now() < deadline ) {
        bool running = TestIsRunning( writer );
        if ( TestReadFile( path ).find( text ) != std::string::npos ) {
            return true;
        }
        if ( !running ) {
            return false;
        }
        // Polls every 10 ms. The deadline is the same generous one used for whole runs.
        std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
    }
    return false;
}

// The value of "name=value;" in a text.
std::string Field( const std::string &text, const std::string &name ) {
    // Example: in "display=:1;authority=/tmp/a;end=;", the name "authority" is found, start moves
    // past "authority=", and the text up to the next ';' is returned, giving "/tmp/a". A missing
    // name gives "". A missing ';' makes the length npos - start, so the rest of the text is
    // taken.
    size_t start = text.find( name + "=" );
    if ( start == std::string::npos ) {
        return "";
    }
    start += name.size() + 1;
    return text.substr( start, text.find( ';', start ) - start );
}

// Every program run starts from these: the game's headless switch, and SDL's dummy audio driver,
// so that a run needs no sound device.
std::map<std::string, std::string> GameEnvironment() {
    return { { "VELDMOOR_HEADLESS", "1" }, { "SDL_AUDIODRIVER", "dummy" } };
}

// Everything under a folder: kind, size, content and modification time, so
// that any change to any file shows.
std::map<std::string, std::string> Snapshot( const fs::path &root ) {
    // stat follows links, unlike UserFiles, and the inode is recorded too. A file replaced through
    // a rename therefore shows as changed even when its size, content and time match.
    std::map<std::string, std::string> entries;
    for ( const fs::directory_entry &entry : fs::recursive_directory_iterator( root ) ) {
        struct stat info;
        if ( stat( entry.path().c_str(), &info ) != 0 ) {
            entries[ entry.path().string() ] = "vanished";
            continue;
        }
        std::ostringstream description;
        // Nanosecond modification times are used, so even a rewrite with identical content within
        // the same second differs.
        description << ( S_ISDIR( info.st_mode ) ? "folder " : "file " ) << info.st_size << " "
                    << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec << " " << info.st_ino;
        if ( S_ISREG( info.st_mode ) ) {
            description << " " << TestReadFile( entry.path() );
        }
        entries[ fs::relative( entry.path(), root ).string() ] = description.str();
    }
    return entries;
}

class ProcessTest : public ::testing::Test {
protected:
    // Skipping here, rather than failing, lets the suite build and run without a program to start.
    void SetUp() override {
        if ( ProgramPath().empty() ) {
            GTEST_SKIP() << "VELDMOOR_PROGRAM names no program";
        }
    }
};

// --- What a run leaves behind ---------------------------------------------------

// A JSON object's member by key, or nullptr.
const JsonValue *Member( const JsonValue *object, const char *key ) {
    // Null or non-object input gives null, so a chain such as Member( Member( doc, "data" ),
    // "system_info" ) needs no check between steps; only the final value is asserted.
    if ( object == nullptr || object->type != JSON_VALUE_TYPE_OBJECT ) {
        return nullptr;
    }
    return JsonObjectGetMember( object, key );
}

// A string value's text.
std::string Text( const JsonValue *value ) {
    // The text is built from the returned pointer and length rather than read up to a NUL. Callers
    // are expected to pass a string value.
    int32_t length = 0;
    const char *bytes = JsonValueGetText( value, &length );
    return std::string( bytes, (size_t)length );
}


// One analytics event file, read with the game's own reader.
struct EventFile {
    // Keeps the file's name so that every expectation about the event can say which file it was.
    std::string file_name;
    JsonValue document;
    EventFile( const fs::path &path ) : file_name( path.filename().string() ) {
        // The value is created and set to an object before the text is read into it. Each step
        // uses EXPECT rather than ASSERT, so a bad file still ends in the destructor that frees
        // the value.
        JsonValueInit( &document );
        EXPECT_EQ( JsonValueCreate( &document ), SUCCESS );
        document.type = JSON_VALUE_TYPE_OBJECT;
        const std::string text = TestReadFile( path );
        // The reader writes its complaints into this text. An empty text afterwards means the
        // reader found nothing to report.
        TestText problem;
        EXPECT_EQ( JsonValueReadText( &document, text.c_str(), (uint32_t)text.size(), file_name.c_str(), &problem.s ),
                   SUCCESS );
        EXPECT_TRUE( problem.str().empty() ) << file_name << ": " << problem.str();
    }
    // Frees whatever the reader built, including after a failed read.
    ~EventFile() { JsonValueDestroy( &document ); }
    // Gives "" for a missing or non-string name, so the comparison in the test fails and shows the
    // empty value instead of crashing.
    std::string Name() const {
        const JsonValue *name = Member( &document, "name" );
        return name != nullptr && name->type == JSON_VALUE_TYPE_STRING ? Text( name ) : "";
    }
};

// "NAME: P / R test(s) passed" lines of the self-test report, by name.
std::map<std::string, std::pair<int, int>> SelfTestLines( const std::string &log ) {
    // Each line is matched on its own. '^' anchors at the line's start, and the greedy "(.+)"
    // takes everything up to the last ": P / R test(s) passed". Example: "MString: 41 / 41 test(s)
    // passed" gives lines["MString"] = {41, 41}. A later line with the same name overwrites an
    // earlier one.
    std::map<std::string, std::pair<int, int>> lines;
    static const std::regex line( "^(.+): ([0-9]+) / ([0-9]+) test\\(s\\) passed" );
    std::istringstream in( log );
    std::string text;
    while ( std::getline( in, text ) ) {
        std::smatch match;
        if ( std::regex_search( text, match, line ) ) {
            lines[ match[ 1 ] ] = { std::stoi( match[ 2 ] ), std::stoi( match[ 3 ] ) };
        }
    }
    return lines;
}

TEST_F( ProcessTest, StartsAndStopsCleanly ) {
    // A linked working folder is enough here, because this run breaks nothing in data/.
    std::string folder = MakeWorkingFolder();
    const fs::path appdata = fs::path( folder ) / "appdata";
    // What a write killed before its rename leaves behind, in every folder the
    // game writes whole files to; and names that only look alike, which stay.
    const std::vector<fs::path> stale = { appdata / "settings.json.tmp-4242-0",
                                          appdata / "analytics" / "event-0000000007.json.tmp-17-3",
                                          appdata / "games" / "replay.bin.tmp-1-12",
                                          appdata / "logs" / "model.json.tmp-99-0" };
    // Names that only look like a killed write's leftovers: "notes.tmp-" has no numbers,
    // "event.tmp-1-x" ends in a letter, ".tmp-1-2" has no base name, and "a.tmp-1-2.txt" has text
    // after the numbers. Each must survive the start unchanged.
    const std::vector<fs::path> kept = { appdata / "notes.tmp-", appdata / "games" / "event.tmp-1-x",
                                         appdata / "games" / ".tmp-1-2", appdata / "logs" / "a.tmp-1-2.txt" };
    // appdata/ does not exist yet, so each stale file's folder is made before the file is written.
    for ( const fs::path &path : stale ) {
        fs::create_directories( path.parent_path() );
        WriteFile( path, "half written" );
    }
    // This loop must run after the stale one: every kept file lies in a folder the stale loop has
    // already created.
    for ( const fs::path &path : kept ) {
        WriteFile( path, "a file of the player's" );
    }

    auto variables = GameEnvironment();
    // The run quits on its own after 20 frames, so an orderly stop needs no signal or key.
    variables[ "VELDMOOR_QUIT_AFTER_FRAMES" ] = "20";
    const std::string display_report = folder + "/virtual_display.txt";
    // The virtual display writes any problem of its own to this file; TestVirtualDisplayProblem
    // gives "" when there is none.
    variables[ TEST_VIRTUAL_DISPLAY_REPORT_VARIABLE ] = display_report;
    pid_t pid = Spawn( TestVirtualDisplayCommand( { ProgramPath() } ), folder, variables, folder + "/output.txt" );
    ASSERT_GT( pid, 0 );
    int code = WaitExitCode( pid );
    // The display is checked before the exit code, so a display that failed to start is reported
    // as such rather than as a failing game.
    ASSERT_EQ( "", TestVirtualDisplayProblem( display_report ) ) << TestReadFile( folder + "/output.txt" );
    EXPECT_EQ( code, 0 ) << TestReadFile( folder + "/output.txt" );

    // The empty name checks appdata/ itself along with its three subfolders.
    for ( const char *name : { "", "analytics", "games", "logs" } ) {
        EXPECT_TRUE( fs::is_directory( appdata / name ) ) << "folder not created: appdata/" << name;
    }
    for ( const fs::path &path : stale ) {
        EXPECT_FALSE( fs::exists( path ) ) << "a killed write's temporary file survived the start: " << path;
    }
    for ( const fs::path &path : kept ) {
        EXPECT_EQ( TestReadFile( path ), "a file of the player's" ) << "start-up removed a file it does not own: " << path;
    }

    std::string common_log = TestReadFile( appdata / "logs" / "common.log" );
    EXPECT_NE( common_log.find( "Version 6 \"Brannoch\" [" ), std::string::npos ) << common_log;
    // Exactly one stale file was planted in analytics/, so the count in this line must be 1.
    EXPECT_NE( common_log.find( "Removed 1 temporary file(s) that an interrupted write left in 'appdata/analytics'." ),
               std::string::npos )
        << common_log;

    // The self-test report: every group's line, all passed, and the block
    // form catalogue checked once.
    auto report = SelfTestLines( common_log );
    for ( const char *group : { "Platform rounding, double-to-int32 conversions, and shifts", "MString", "MVariant",
                                "MArray", "MTree", "MPool", "MHashTable", "MCircular", "MWorker", "Geometry",
                                "Parser", "Common unit tests" } ) {
        // An ASSERT, because the lines below read the entry with operator[], and an absent group
        // would silently become {0, 0}.
        ASSERT_EQ( report.count( group ), 1u ) << "no report line for the self-test group " << group << "\n"
                                               << common_log;
        // P equal to R means every test in the group passed.
        EXPECT_EQ( report[ group ].first, report[ group ].second ) << group << " did not pass whole";
    }
    // "Common unit tests" is known to be present here, so its total must be above zero. For
    // BlockFormCatalogue, operator[] turns a missing line into {0, 0}, which fails against (1, 1)
    // instead of throwing.
    EXPECT_GT( report[ "Common unit tests" ].second, 0 ) << "the self-tests ran nothing";
    EXPECT_EQ( report[ "BlockFormCatalogue" ], std::make_pair( 1, 1 ) ) << "the block form catalogue went unchecked";

    // The lock went with the process.
    EXPECT_TRUE( fs::exists( appdata / APP_INSTANCE_LOCK_FILE_NAME ) );
    // The lock file stays on disk after the run; what must be gone is the hold on it. Acquiring
    // from the test process succeeds only if no holder is left.
    int32_t lock = SYS_INSTANCE_LOCK_NONE;
    uint32_t platform_error = 0;
    EXPECT_EQ( SysInstanceLockAcquire( ( appdata / APP_INSTANCE_LOCK_FILE_NAME ).c_str(), &lock, &platform_error ),
               SYS_INSTANCE_ACQUIRED )
        << "the lock outlived the run";
    // Released at once, so the test leaves no lock behind in its folder.
    SysInstanceLockRelease( &lock );

    // Both halves came up and went down in order.
    EXPECT_NE( TestReadFile( appdata / "logs" / "client.log" ).find( "Client stopped after" ), std::string::npos );
    const std::string server_log = TestReadFile( appdata / "logs" / "server.log" );
    std::smatch passes_match;
    ASSERT_TRUE( std::regex_search( server_log, passes_match, std::regex( "Server stopped after ([0-9]+) passes" ) ) )
        << server_log;
    // Parsed here but checked only at the end, next to the other server expectations.
    const int passes = std::stoi( passes_match[ 1 ] );

    // One event, "app_start": "run_end" goes out only with a game that is
    // saved and quit, and this run starts none.
    std::vector<std::string> event_files;
    // Directory order is unspecified, so the names are gathered and sorted before the comparison.
    for ( const fs::directory_entry &entry : fs::directory_iterator( appdata / "analytics" ) ) {
        event_files.push_back( entry.path().filename().string() );
    }
    std::sort( event_files.begin(), event_files.end() );
    // Exactly one file, numbered from zero. The planted "event-0000000007.json.tmp-17-3" must
    // neither remain nor be counted.
    ASSERT_EQ( event_files, std::vector<std::string>( { "event-0000000000.json" } ) );
    // Read with the game's own JSON reader, so any file it would refuse fails here as well.
    EventFile start( appdata / "analytics" / event_files[ 0 ] );
    EXPECT_EQ( start.Name(), "app_start" );
    // The key lists are compared as whole vectors, so a missing key, an extra key or a different
    // order all fail.
    const std::vector<std::string> event_keys = { "name", "local_time_utc", "anonymous_id", "data" };
    EXPECT_EQ( TestJsonKeys( &start.document ), event_keys ) << start.file_name;
    const JsonValue *time = Member( &start.document, "local_time_utc" );
    ASSERT_NE( time, nullptr );
    // Only the shape is checked: eight digits, a dash and nine digits. The value depends on when
    // the run took place.
    EXPECT_TRUE( std::regex_match( Text( time ), std::regex( "[0-9]{8}-[0-9]{9}" ) ) )
        << start.file_name << ": " << Text( time );
    const JsonValue *start_data = Member( &start.document, "data" );
    EXPECT_EQ( TestJsonKeys( start_data ), std::vector<std::string>( { "system_info", "gpu_info", "display_info" } ) );
    const JsonValue *system_info = Member( start_data, "system_info" );
    EXPECT_EQ( TestJsonKeys( system_info ), std::vector<std::string>( { "ram_size", "cpu_brand",
                                                                "cpu_number_of_logical_processors",
                                                                "cpu_architecture" } ) );
    const JsonValue *processors = Member( system_info, "cpu_number_of_logical_processors" );
    ASSERT_NE( processors, nullptr );
    // The field holds the number, and a machine must report at least one logical processor.
    EXPECT_GT( processors->fxp_number, 0 );
    // The graphics' facts: the GL driver by name and the display's size (the
    // virtual display's screen, not the window's), beside the machine's.
    const JsonValue *gpu_info = Member( start_data, "gpu_info" );
    EXPECT_EQ( TestJsonKeys( gpu_info ), std::vector<std::string>( { "gl_vendor", "gl_renderer" } ) );
    const JsonValue *display_info = Member( start_data, "display_info" );
    EXPECT_EQ( TestJsonKeys( display_info ), std::vector<std::string>( { "display_width", "display_height" } ) );
    const JsonValue *display_width = Member( display_info, "display_width" );
    const JsonValue *display_height = Member( display_info, "display_height" );
    ASSERT_NE( display_width, nullptr );
    ASSERT_NE( display_height, nullptr );
    // 1280 by 800 is the virtual display's screen, so these values come from the display command
    // and not from the window.
    EXPECT_EQ( display_width->fxp_number, 1280 );
    EXPECT_EQ( display_height->fxp_number, 800 );
    // The server passed until it was asked to stop, and stopped in order.
    EXPECT_GT( passes, 0 );
    // The "Server stopped after" line alone would not rule out a stop caused by an error, so that
    // message must be absent as well.
    EXPECT_EQ( server_log.find( "The server stopped after an error." ), std::string::npos ) << server_log;
}

// F10 through the window procedure, as the keyboard sends it: the frame that
// sees it is not counted, the run ends in order (the client's destruction
// finds every texture array and the main-screen texture given back with the
// window, or stops the process on the spot) and exits 0.
TEST_F( ProcessTest, F10EndsTheRunInOrder ) {
    const std::string folder = MakeWorkingFolder();
    const fs::path appdata = fs::path( folder ) / "appdata";
    auto variables = GameEnvironment();
    // Together with VELDMOOR_QUIT_WITH_F10 the run ends through a simulated F10. The log must then
    // give exactly the requested 12 frames, so counting the F10 frame would show up as a different
    // number.
    variables[ "VELDMOOR_QUIT_AFTER_FRAMES" ] = "12";
    variables[ "VELDMOOR_QUIT_WITH_F10" ] = "1";
    const std::string display_report = folder + "/virtual_display.txt";
    variables[ TEST_VIRTUAL_DISPLAY_REPORT_VARIABLE ] = display_report;
    pid_t pid = Spawn( TestVirtualDisplayCommand( { ProgramPath() } ), folder, variables, folder + "/output.txt" );
    ASSERT_GT( pid, 0 );
    const int code = WaitExitCode( pid );
    ASSERT_EQ( "", TestVirtualDisplayProblem( display_report ) ) << TestReadFile( folder + "/output.txt" );
    // Exit 0 is expected; the texture checks at the client's destruction stop the process on the
    // spot instead, giving a non-zero code.
    EXPECT_EQ( code, 0 ) << TestReadFile( folder + "/output.txt" );
    const std::string client_log = TestReadFile( appdata / "logs" / "client.log" );
    EXPECT_NE( client_log.find( "Client stopped after 12 frames." ), std::string::npos ) << client_log;
    const std::string server_log = TestReadFile( appdata / "logs" / "server.log" );
    // Shutting the client down by key must not take the server down by error.
    EXPECT_EQ( server_log.find( "The server stopped after an error." ), std::string::npos ) << server_log;
}

// --- Start-ups that fail ---------------------------------------------------------

// A working folder with its own copy of data/ and dev_data/, free to break.
std::string MakeCopiedWorkingFolder() {
    // Unlike MakeWorkingFolder, there is no existence check: fs::copy throws if data/ or dev_data/
    // is missing from the sources. The copies may be deleted, shortened or replaced by each row
    // without touching the repository.
    std::string folder = TestTempDir();
    for ( const char *name : { "data", "dev_data" } ) {
        fs::copy( fs::path( TestSourceDir() ) / name, fs::path( folder ) / name, fs::copy_options::recursive );
    }
    return folder;
}

// Every file, link and folder under a folder, so that any change to a file
// the player owns shows. Folders record only that they exist: a start may add
// to them.
std::map<std::string, std::string> UserFiles( const fs::path &root ) {
    // lstat does not follow links, so a link is recorded by its target text. The dangling lock
    // link therefore stays "link to ../stolen.lock" whether or not its target appears. Folders
    // record their permission bits but not times, since a start may add entries to them. Files
    // record size, nanosecond time and content.
    std::map<std::string, std::string> entries;
    for ( const fs::directory_entry &entry : fs::recursive_directory_iterator( root ) ) {
        struct stat info;
        const std::string name = fs::relative( entry.path(), root ).string();
        if ( lstat( entry.path().c_str(), &info ) != 0 ) {
            entries[ name ] = "vanished";
            continue;
        }
        std::ostringstream description;
        if ( S_ISDIR( info.st_mode ) ) {
            // Example: the read-only appdata/ of two rows is recorded as "folder 555".
            description << "folder " << std::oct << ( info.st_mode & 07777 );
        } else if ( S_ISLNK( info.st_mode ) ) {
            description << "link to " << fs::read_symlink( entry.path() ).string();
        } else if ( S_ISREG( info.st_mode ) ) {
            description << "file " << info.st_size << " " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec << " "
                        << TestReadFile( entry.path() );
        } else {
            // Pipes planted by Fifo land here with their mode only. Reading them, as is done for
            // regular files, would block.
            description << "special " << std::oct << info.st_mode;
        }
        entries[ name ] = description.str();
    }
    return entries;
}

// Does nothing when no drop is needed. lchown re-owns links themselves, which matters for a
// dangling link with no target to follow. The root is done first because the iterator lists only
// what lies below it.
void ChangeOwner( const fs::path &root, const Unprivileged &user ) {
    if ( !user.needed ) {
        return;
    }
    ASSERT_EQ( lchown( root.c_str(), user.uid, user.gid ), 0 );
    for ( const fs::directory_entry &entry : fs::recursive_directory_iterator( root ) ) {
        ASSERT_EQ( lchown( entry.path().c_str(), user.uid, user.gid ), 0 ) << entry.path();
    }
}

struct BrokenStart {
    // Printed with every failure of the row, so a failure names what the start got wrong.
    const char *fault;  // what a start that passes this row gets wrong
    // Runs on the copied working folder before ownership changes and before the before-snapshot,
    // so whatever it plants is also re-owned and also recorded.
    std::function<void( const fs::path &folder )> set_up;
    // Applied over GameEnvironment after DISPLAY has been cleared; as in Spawn, an empty value
    // removes a variable.
    std::map<std::string, std::string> variables;
    // Each must show (standard error, headless); <folder> is the working folder.
    std::vector<std::string> texts;
    bool logged;        // the common log is open by then and keeps the texts too
    bool unprivileged;  // the set-up relies on permissions
    bool hold_lock;     // another instance holds the lock meanwhile
    bool writes_nothing;  // refused before anything is written: no appdata/ at all
};

// Every refused start must show this caption, except the row whose lock is held, which must show
// the single-instance caption instead.
const std::string STARTUP_CAPTION = APP_START_UP_FAILED_CAPTION;

// The path is cleared first because mkfifo fails on an existing path, and the path may hold a file
// or a whole folder. Opening a pipe for reading blocks until a writer appears, which is why the
// rows that use one demand a refusal and not a wait.
void Fifo( const fs::path &path ) {
    fs::remove_all( path );
    ASSERT_EQ( mkfifo( path.c_str(), 0644 ), 0 ) << path;
}

void Lines( const fs::path &path, int count ) {
    std::string text;
    for ( int i = 0; i < count; i++ ) {
        text += "line " + std::to_string( i ) + "\n";
    }
    WriteFile( path, text );
}

TEST_F( ProcessTest, BrokenSetUpsFailWithTheirReason ) {
    // Computed once for all rows; when the tests do not run as root it asks for nothing.
    const Unprivileged unprivileged = UnprivilegedUser();
    const std::vector<BrokenStart> rows = {
        { "a start outside the repository root must say which folder it searched",
          []( const fs::path &f ) { fs::remove_all( f / "data" ); }, {},
          { "The game data folder 'data' was not found in '<folder>'",
            "Start the game from the folder that holds data/." },
          true, false, false, false },
        { "a file in the data folder's place must be refused as a folder",
          []( const fs::path &f ) {
              // The folder goes first, so a plain file can take its name.
              fs::remove_all( f / "data" );
              WriteFile( f / "data", "not a folder" );
          },
          {}, { "'data' in '<folder>' is not a folder." }, true, false, false, false },
        { "a missing colour ramp must be named",
          []( const fs::path &f ) { fs::remove( f / "data/colors/standard_ramp.lut" ); }, {},
          { "Error while opening for reading the existing file 'data\\colors\\standard_ramp.lut'." }, true, false,
          false, false },
        { "a short colour ramp must be named with its size",
          []( const fs::path &f ) { WriteFile( f / "data/colors/extended_ramp.lut", std::string( 767, 'x' ) ); }, {},
          { "The colour ramp 'data\\colors\\extended_ramp.lut' holds 767 bytes instead of 768." }, true, false, false,
          false },
        { "a long colour ramp must be named with its size",
          []( const fs::path &f ) { WriteFile( f / "data/colors/atlas_ramp.lut", std::string( 769, 'x' ) ); }, {},
          { "'data\\colors\\atlas_ramp.lut' file is too large: 769 > 768" }, true, false, false, false },
        { "a folder in a colour ramp's place must be named",
          []( const fs::path &f ) {
              // The ramp file is removed and a folder of the same name made in its place.
              fs::remove( f / "data/colors/atlas_washed_out_ramp.lut" );
              fs::create_directory( f / "data/colors/atlas_washed_out_ramp.lut" );
          },
          {}, { "Error while opening for reading the existing file 'data\\colors\\atlas_washed_out_ramp.lut'." }, true,
          false, false, false },
        { "a pipe in a colour ramp's place must be refused, not waited on",
          []( const fs::path &f ) { Fifo( f / "data/colors/standard_ramp.lut" ); }, {},
          { "Error while opening for reading the existing file 'data\\colors\\standard_ramp.lut'." }, true, false,
          false, false },
        { "a missing extras list must be named",
          []( const fs::path &f ) { fs::remove( f / "data/scripts/sigilcode_extras.lst" ); }, {},
          { "Could not read the list file 'data\\scripts\\sigilcode_extras.lst'." }, true, false, false, false },
        { "an extras list one line short must be refused, not asserted",
          []( const fs::path &f ) { Lines( f / "data/scripts/sigilcode_extras.lst", 3 ); }, {},
          { "The list file 'data\\scripts\\sigilcode_extras.lst' gives 3 lines instead of 4." }, true, false, false,
          false },
        { "an icons list one line long must be refused, not asserted",
          []( const fs::path &f ) { Lines( f / "data/images/sigilcode_extras.lst", 5 ); }, {},
          { "The list file 'data\\images\\sigilcode_extras.lst' gives 5 lines instead of 4." }, true, false, false,
          false },
        { "a pipe in a list file's place must be refused, not waited on",
          []( const fs::path &f ) { Fifo( f / "data/scripts/sigilcode_extras.lst" ); }, {},
          { "Could not read the list file 'data\\scripts\\sigilcode_extras.lst'." }, true, false, false, false },
        { "a file in the logs folder's place must be named",
          []( const fs::path &f ) {
              // appdata/ is made first, so only the named child is wrong and the start gets that
              // far.
              fs::create_directories( f / "appdata" );
              WriteFile( f / "appdata/logs", "not a folder" );
          },
          {}, { "'appdata/logs' already exists and it is not a directory" }, false, false, false, false },
        { "a file in the analytics folder's place must be named",
          []( const fs::path &f ) {
              fs::create_directories( f / "appdata" );
              WriteFile( f / "appdata/analytics", "not a folder" );
          },
          {}, { "'appdata/analytics' already exists and it is not a directory" }, false, false, false, false },
        { "a file in the games folder's place must be named",
          []( const fs::path &f ) {
              fs::create_directories( f / "appdata" );
              WriteFile( f / "appdata/games", "not a folder" );
          },
          {}, { "'appdata/games' already exists and it is not a directory" }, false, false, false, false },
        { "a missing colours folder must name the first ramp it needed",
          []( const fs::path &f ) { fs::remove_all( f / "data/colors" ); }, {},
          { "Error while opening for reading the existing file 'data\\colors\\standard_ramp.lut'." }, true, false,
          false, false },
        { "a read-only lock file is no second instance",
          []( const fs::path &f ) {
              fs::create_directories( f / "appdata" );
              WriteFile( f / "appdata" / APP_INSTANCE_LOCK_FILE_NAME, "" );
              // The read-only lock file row is marked unprivileged, since root would open the file
              // for writing regardless of its mode.
              fs::permissions( f / "appdata" / APP_INSTANCE_LOCK_FILE_NAME, fs::perms( 0444 ) );
          },
          {},
          { "could not create the lock file 'appdata/" APP_INSTANCE_LOCK_FILE_NAME "': Permission denied" }, false,
          true, false, false },
        { "a folder in the common log's place must be named",
          []( const fs::path &f ) { fs::create_directories( f / "appdata/logs/common.log" ); }, {},
          { "Could not open the common log file 'appdata/logs/common.log'." }, false, false, false, false },
        { "a pipe in the common log's place must be refused, not waited on",
          []( const fs::path &f ) {
              fs::create_directories( f / "appdata/logs" );
              Fifo( f / "appdata/logs/common.log" );
          },
          {}, { "Could not open the common log file 'appdata/logs/common.log'." }, false, false, false, false },
        { "a folder in the lock file's place is no second instance",
          []( const fs::path &f ) { fs::create_directories( f / "appdata" / APP_INSTANCE_LOCK_FILE_NAME ); }, {},
          { "could not create the lock file 'appdata/" APP_INSTANCE_LOCK_FILE_NAME "': a folder is in its place" },
          false, false, false, false },
        { "a dangling link in the lock file's place is no second instance, and is not followed",
          []( const fs::path &f ) {
              fs::create_directories( f / "appdata" );
              // The relative target resolves against appdata/, that is, to stolen.lock in the
              // working folder, which is exactly where every run checks that nothing was created.
              fs::create_symlink( "../stolen.lock", f / "appdata" / APP_INSTANCE_LOCK_FILE_NAME );
          },
          {},
          { "could not create the lock file 'appdata/" APP_INSTANCE_LOCK_FILE_NAME
            "': a symbolic link is in its place" },
          false, false, false, false },
        { "a read-only appdata folder is no second instance",
          []( const fs::path &f ) {
              fs::create_directories( f / "appdata" );
              // With no write permission on appdata/, the lock file cannot be created there; as
              // root this would not bite, hence the unprivileged flag.
              fs::permissions( f / "appdata", fs::perms( 0555 ) );
          },
          {},
          { "could not create the lock file 'appdata/" APP_INSTANCE_LOCK_FILE_NAME "': Permission denied" }, false,
          true, false, false },
        { "a read-only appdata folder with its lock file must name the folder it cannot make",
          []( const fs::path &f ) {
              fs::create_directories( f / "appdata" );
              WriteFile( f / "appdata" / APP_INSTANCE_LOCK_FILE_NAME, "" );
              // Because the lock file already exists, the lock step gets past the read-only
              // folder, and the start stops instead at the first folder below appdata/ it has to
              // make.
              fs::permissions( f / "appdata", fs::perms( 0555 ) );
          },
          {}, { "could not create 'appdata/analytics' directory (error 13)" }, false, true, false, false },
        { "a start without a display must say so, in the common log too", []( const fs::path & ) {}, {},
          { "no display could be opened" }, true, false, false, false },
        { "a frame count that is not UTF-8 must still be shown", []( const fs::path & ) {},
          { { "VELDMOOR_QUIT_AFTER_FRAMES", "1\xff" } },
          { "VELDMOOR_QUIT_AFTER_FRAMES must be a positive whole number of frames, not '1\xff'." }, false, false,
          false, true },
        { "a held lock must say another instance runs", []( const fs::path & ) {}, {},
          { APP_SINGLE_INSTANCE_TEXT, APP_SINGLE_INSTANCE_CAPTION }, false, false, true, false },
        { "zero frames to run must be refused", []( const fs::path & ) {},
          { { "VELDMOOR_QUIT_AFTER_FRAMES", "0" } },
          { "VELDMOOR_QUIT_AFTER_FRAMES must be a positive whole number of frames, not '0'." }, false, false, false,
          true },
        { "a negative frame count must not wrap around", []( const fs::path & ) {},
          { { "VELDMOOR_QUIT_AFTER_FRAMES", "-5" } },
          { "VELDMOOR_QUIT_AFTER_FRAMES must be a positive whole number of frames, not '-5'." }, false, false, false,
          true },
        { "a word for a frame count must be refused", []( const fs::path & ) {},
          { { "VELDMOOR_QUIT_AFTER_FRAMES", "ten" } },
          { "VELDMOOR_QUIT_AFTER_FRAMES must be a positive whole number of frames, not 'ten'." }, false, false, false,
          true },
        { "trailing characters after a frame count must be refused", []( const fs::path & ) {},
          { { "VELDMOOR_QUIT_AFTER_FRAMES", "12x" } },
          { "VELDMOOR_QUIT_AFTER_FRAMES must be a positive whole number of frames, not '12x'." }, false, false, false,
          true },
        { "a frame count beyond 64 bits must be refused", []( const fs::path & ) {},
          { { "VELDMOOR_QUIT_AFTER_FRAMES", "99999999999999999999999" } },
          { "VELDMOOR_QUIT_AFTER_FRAMES must be a positive whole number of frames, not '99999999999999999999999'." },
          false, false, false, true },
        { "a word for the F10 ending must be refused", []( const fs::path & ) {},
          { { "VELDMOOR_QUIT_AFTER_FRAMES", "5" }, { "VELDMOOR_QUIT_WITH_F10", "yes" } },
          { "VELDMOOR_QUIT_WITH_F10 must be 0 or 1, not 'yes'." }, false, false, false, true },
    };

    // The row pointer points into `rows`, a const vector that is never resized, so it stays valid
    // throughout both loops. `lock` stays NONE unless the row holds the lock.
    struct Running {
        const BrokenStart *row;
        std::string folder;
        std::map<std::string, std::string> before;
        int32_t lock = SYS_INSTANCE_LOCK_NONE;
        pid_t pid = -1;
    };
    std::vector<Running> runs;
    // All at once: each start fails within a second or two, and a row that
    // blocks shows as a missed deadline.
    const bool can_drop = CanRunAs( unprivileged );
    for ( const BrokenStart &row : rows ) {
        if ( row.unprivileged && !can_drop ) {
            // Root passes every permission check, and this machine lets no
            // child give its rights up: the row cannot show anything here.
            std::cout << "skipped, root cannot run as another user here: " << row.fault << "\n";
            continue;
        }
        Running run;
        run.row = &row;
        // The resolved path is the one substituted for "<folder>" in the expected texts, so the
        // comparison uses a path without links or dots.
        run.folder = fs::canonical( MakeCopiedWorkingFolder() ).string();
        const fs::path folder( run.folder );
        // Set-up runs before ChangeOwner so that files the row plants are handed to the other user
        // as well.
        row.set_up( folder );
        if ( row.unprivileged ) {
            ChangeOwner( folder, unprivileged );
        }
        if ( row.hold_lock ) {
            // appdata/ may not exist yet in a fresh copy, and the lock file is created inside it.
            fs::create_directories( folder / "appdata" );
            uint32_t platform_error = 0;
            ASSERT_EQ( SysInstanceLockAcquire( ( folder / "appdata" / APP_INSTANCE_LOCK_FILE_NAME ).c_str(),
                                               &run.lock, &platform_error ),
                       SYS_INSTANCE_ACQUIRED );
        }
        // The other user may be unable to reach the program where the build
        // put it (a clone under a home folder that only its owner may
        // enter): a copy in the working folder, which the run enters before
        // it gives its rights up, is reached whatever lies above it. The
        // working folder itself lies in this program's own temporary folder,
        // which only root may enter: every run shows that nothing above the
        // working folder is needed.
        std::string program = ProgramPath();
        // The program is copied only when a real drop happens; as a non-root user the build's path
        // stays reachable.
        if ( row.unprivileged && unprivileged.needed ) {
            fs::copy_file( program, folder / "veldmoor", fs::copy_options::overwrite_existing );
            fs::permissions( folder / "veldmoor", fs::perms( 0755 ) );
            program = "./veldmoor";
        }
        // Taken after all set-up, ownership changes and the program copy, so only what the run
        // itself does can count as a change.
        run.before = UserFiles( folder );
        auto variables = GameEnvironment();
        // DISPLAY is removed for every row. A start that wrongly gets past its row's fault then
        // fails at the display with a different message, and the row's expected text is missing.
        variables[ "DISPLAY" ] = "";
        for ( const auto &variable : row.variables ) {
            variables[ variable.first ] = variable.second;
        }
        // Not waited on here: every child is started before any is waited for, so all rows run at
        // once.
        run.pid = Spawn( { program }, run.folder, variables, run.folder + "/output.txt", -1,
                         row.unprivileged ? unprivileged : Unprivileged() );
        ASSERT_GT( run.pid, 0 );
        runs.push_back( run );
    }

    for ( Running &run : runs ) {
        const BrokenStart &row = *run.row;
        const fs::path folder( run.folder );
        // Waited on in start order, each wait with its own deadline; a row that blocks shows up as
        // -1.
        const int code = WaitExitCode( run.pid );
        // Releasing a handle that was never taken is harmless, as the lock test below shows, so
        // this runs for every row.
        SysInstanceLockRelease( &run.lock );
        const std::string output = TestReadFile( folder / "output.txt" );
        // Every refused start must exit with exactly 1: not 0, not a crash, not a timeout.
        EXPECT_EQ( code, 1 ) << row.fault << ": exit code (-1: crashed or hung)\n" << output;
        // This text marks a fatal assertion in the output, which no refusal may produce.
        EXPECT_EQ( output.find( "Unexpected error" ), std::string::npos ) << row.fault << ": a fatal assertion\n"
                                                                          << output;
        EXPECT_NE( output.find( row.hold_lock ? APP_SINGLE_INSTANCE_CAPTION : STARTUP_CAPTION ), std::string::npos )
            << row.fault << ": no caption\n"
            << output;
        // A pipe in the log's place would block the reading here.
        const fs::path log_path = folder / "appdata/logs/common.log";
        // is_regular_file keeps the pipe row from blocking here, and also covers rows where the
        // log was never created.
        const std::string log = fs::is_regular_file( log_path ) ? TestReadFile( log_path ) : "";
        for ( std::string text : row.texts ) {
            // Only the first "<folder>" in a text is replaced; 8 is the length of that marker.
            const size_t at = text.find( "<folder>" );
            if ( at != std::string::npos ) {
                text.replace( at, 8, run.folder );
            }
            EXPECT_NE( output.find( text ), std::string::npos ) << row.fault << ": not shown: " << text << "\n"
                                                                << output;
            if ( row.logged ) {
                EXPECT_NE( log.find( text ), std::string::npos ) << row.fault << ": not in the common log: " << text
                                                                 << "\n"
                                                                 << log;
            }
        }
        // Only the environment-variable rows are refused before anything is written; the other
        // rows get far enough to create appdata/.
        if ( row.writes_nothing ) {
            EXPECT_FALSE( fs::exists( folder / "appdata" ) ) << row.fault << ": wrote before it refused";
        }
        // Checked for every row, though only one plants the link: following it would create the
        // file there.
        EXPECT_FALSE( fs::exists( folder / "stolen.lock" ) ) << row.fault << ": followed a link out of appdata/";

        // Everything that was there is still there as it was.
        const auto after = UserFiles( folder );
        // Only entries that existed before are compared; whatever the start added is allowed.
        for ( const auto &entry : run.before ) {
            auto found = after.find( entry.first );
            if ( found == after.end() ) {
                ADD_FAILURE() << row.fault << ": removed " << entry.first;
            } else if ( entry.first.rfind( "appdata", 0 ) == 0 && entry.second.rfind( "folder", 0 ) == 0 ) {
                EXPECT_EQ( found->second.substr( 0, 6 ), "folder" ) << row.fault << ": changed " << entry.first;
            } else {
                EXPECT_EQ( found->second, entry.second ) << row.fault << ": changed " << entry.first;
            }
        }
        // The folder must be removable at the end of the test program.
        std::error_code ignored;
        // Restores write access to appdata/ for the rows that removed it. The error is ignored
        // because most rows have no appdata/ at all.
        fs::permissions( folder / "appdata", fs::perms( 0755 ), ignored );
    }
}

TEST_F( ProcessTest, HeldLockStopsTheProgramBeforeItWritesAnything ) {
    // A linked folder is enough, since this program is refused before it reads or writes anything
    // of its own.
    std::string folder = MakeWorkingFolder();
    const fs::path appdata = fs::path( folder ) / "appdata";
    fs::create_directories( appdata / "logs" );
    // A log with known content stands for the running instance's files: a second instance that
    // went on would truncate it.
    WriteFile( appdata / "logs" / "common.log", "the running instance's log\n" );
    int32_t lock = SYS_INSTANCE_LOCK_NONE;
    uint32_t platform_error = 0;
    // The test process holds the lock for the whole run, in place of a first instance.
    ASSERT_EQ( SysInstanceLockAcquire( ( appdata / APP_INSTANCE_LOCK_FILE_NAME ).c_str(), &lock, &platform_error ),
               SYS_INSTANCE_ACQUIRED );
    // Taken after the lock is acquired, so whatever acquiring does to the folder belongs to the
    // baseline.
    auto before = Snapshot( appdata );

    // No display: an instance that wrongly went on would fail later, but only
    // after truncating the log, which the snapshot catches.
    auto variables = GameEnvironment();
    variables[ "DISPLAY" ] = "";
    pid_t pid = Spawn( { ProgramPath() }, folder, variables, folder + "/output.txt" );
    ASSERT_GT( pid, 0 );
    int code = WaitExitCode( pid );
    // Released only after the program has exited, so the lock was held throughout its run.
    SysInstanceLockRelease( &lock );

    // Any non-zero code counts as a refusal, but -1 separately means a crash or a missed deadline.
    EXPECT_NE( code, 0 );
    EXPECT_NE( code, -1 ) << "the program crashed or hung";
    std::string output = TestReadFile( folder + "/output.txt" );
    // Both texts must appear in the output.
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
    // The write end is close-on-exec, so no child started later (the display, either game
    // instance) inherits it. Otherwise cat would never see end-of-file and the display would
    // outlive the test.
    fcntl( pipe_fds[ 1 ], F_SETFD, FD_CLOEXEC );
    const std::string report = folder + "/virtual_display.txt";
    // Under the virtual display, the shell writes the display name and authority file into
    // display.txt and then becomes cat, which keeps the display alive until our write end closes.
    pid_t display_pid = Spawn(
        TestVirtualDisplayCommand(
            { "sh", "-c", "echo \"display=$DISPLAY;authority=$XAUTHORITY;end=;\" > display.txt; exec cat" } ),
        folder, { { TEST_VIRTUAL_DISPLAY_REPORT_VARIABLE, report } }, folder + "/xvfb.txt", pipe_fds[ 0 ] );
    // After the spawn only the display's child holds the read end.
    close( pipe_fds[ 0 ] );
    ASSERT_GT( display_pid, 0 );
    // "end=;" is written last on the line, so once it shows, the whole line is in the file.
    bool display_up = WaitForText( fs::path( folder ) / "display.txt", "end=;", display_pid );
    std::string display_line = TestReadFile( fs::path( folder ) / "display.txt" );

    if ( display_up ) {
        auto variables = GameEnvironment();
        // The parsed values point both instances at the same display.
        variables[ "DISPLAY" ] = Field( display_line, "display" );
        variables[ "XAUTHORITY" ] = Field( display_line, "authority" );
        // The first instance runs until this test stops it, with no frame limit.
        pid_t first = Spawn( { ProgramPath() }, folder, variables, folder + "/first.txt" );
        ASSERT_GT( first, 0 );
        // Running: the server has come up after the client created its window,
        // and the client's first frame has run its start-up command (which
        // writes to the client log), so its files stay as they are for now.
        bool running = WaitForText( appdata / "logs" / "client.log", "Window ", first ) &&
                       WaitForText( appdata / "logs" / "server.log", "Version", first ) &&
                       WaitForText( appdata / "logs" / "client.log", "Client scripts ready.", first );
        // On failure the first instance and then the display are stopped before FAIL returns, so
        // no process outlives the test.
        if ( !running ) {
            kill( first, SIGKILL );
            WaitExitCode( first );
            close( pipe_fds[ 1 ] );
            WaitExitCode( display_pid );
            FAIL() << "the first instance did not come up: " << TestReadFile( folder + "/first.txt" );
        }
        // Taken while the first instance is idle, so any later difference is the second instance's
        // doing.
        auto before = Snapshot( appdata );

        pid_t second = Spawn( { ProgramPath() }, folder, variables, folder + "/second.txt" );
        ASSERT_GT( second, 0 );
        int second_code = WaitExitCode( second );
        // Refused, but neither crashed nor hung.
        EXPECT_NE( second_code, 0 );
        EXPECT_NE( second_code, -1 ) << "the second instance crashed or hung";
        std::string output = TestReadFile( folder + "/second.txt" );
        EXPECT_NE( output.find( "This application already runs!" ), std::string::npos ) << output;
        EXPECT_EQ( Snapshot( appdata ), before ) << "the second instance changed the first one's files";

        // A termination request closes the game like its window's close box.
        kill( first, SIGTERM );
        EXPECT_EQ( WaitExitCode( first ), 0 ) << TestReadFile( folder + "/first.txt" );
        // Server stopped in order after the termination request.
        EXPECT_NE( TestReadFile( appdata / "logs" / "server.log" ).find( "Server stopped after" ), std::string::npos );
    } else {
        // The display never came up; its own report and output explain why.
        ADD_FAILURE() << TestVirtualDisplayProblem( report ) << "\n" << TestReadFile( folder + "/xvfb.txt" );
    }
    // Closing the write end gives cat end-of-file, which ends the display; it must exit with 0.
    close( pipe_fds[ 1 ] );
    EXPECT_EQ( WaitExitCode( display_pid ), 0 );
}

// --- The single-instance lock ------------------------------------------------

TEST( InstanceLockTest, OneHolderAtATime ) {
    std::string folder = TestTempDir();
    const std::string path = folder + "/game.lock";
    // The file already exists with content, which acquiring and releasing must leave untouched.
    WriteFile( path, "kept" );

    int32_t first = SYS_INSTANCE_LOCK_NONE;
    int32_t second = SYS_INSTANCE_LOCK_NONE;
    uint32_t platform_error = 0;
    ASSERT_EQ( SysInstanceLockAcquire( path.c_str(), &first, &platform_error ), SYS_INSTANCE_ACQUIRED );
    EXPECT_NE( first, SYS_INSTANCE_LOCK_NONE );
    // Even from the same process, a second acquire while the first is held is refused, and its
    // handle stays NONE.
    EXPECT_EQ( SysInstanceLockAcquire( path.c_str(), &second, &platform_error ), SYS_INSTANCE_TAKEN )
        << "a second holder got the lock";
    EXPECT_EQ( second, SYS_INSTANCE_LOCK_NONE );

    SysInstanceLockRelease( &first );
    // Release resets the handle to NONE, which is what makes the repeated release below a no-op.
    EXPECT_EQ( first, SYS_INSTANCE_LOCK_NONE );
    SysInstanceLockRelease( &first );  // a second release does nothing
    EXPECT_EQ( SysInstanceLockAcquire( path.c_str(), &second, &platform_error ), SYS_INSTANCE_ACQUIRED )
        << "the lock outlived its release";
    SysInstanceLockRelease( &second );
    EXPECT_EQ( TestReadFile( path ), "kept" ) << "looking at the lock changed the lock file";

    // A path whose folder does not exist gives FAILED, not TAKEN: no instance is reported running,
    // the platform error is set, and the handle stays NONE.
    EXPECT_EQ( SysInstanceLockAcquire( ( folder + "/missing/game.lock" ).c_str(), &second, &platform_error ),
               SYS_INSTANCE_FAILED )
        << "a lock file that cannot exist taken for a running instance";
    EXPECT_NE( platform_error, 0u );
    EXPECT_EQ( second, SYS_INSTANCE_LOCK_NONE );
}

// What stands in the lock file's place is no second instance, and is said in
// words of its own.
TEST( InstanceLockTest, SomethingElseInTheLockFilesPlace ) {
    const std::string folder = TestTempDir();
    fs::create_directory( folder + "/folder.lock" );
    // The link's target is absolute and never created; acquiring must not create it by following
    // the link.
    fs::create_symlink( folder + "/target.lock", folder + "/dangling.lock" );
    WriteFile( folder + "/real.lock", "" );
    // A link to an existing file is refused as well, not only a dangling one.
    fs::create_symlink( folder + "/real.lock", folder + "/link.lock" );
    struct Case {
        const char *fault;
        const char *name;
        const char *words;
    } cases[] = {
        { "a folder taken for a lock", "folder.lock", "a folder is in its place" },
        { "a dangling link followed to create its target", "dangling.lock", "a symbolic link is in its place" },
        { "a link to a file followed", "link.lock", "a symbolic link is in its place" },
        { "a missing folder on the way taken for a lock", "missing/game.lock", "No such file or directory" },
    };
    for ( const Case &c : cases ) {
        int32_t lock = SYS_INSTANCE_LOCK_NONE;
        uint32_t platform_error = 0;
        EXPECT_EQ( SysInstanceLockAcquire( ( folder + "/" + c.name ).c_str(), &lock, &platform_error ),
                   SYS_INSTANCE_FAILED )
            << c.fault;
        EXPECT_EQ( lock, SYS_INSTANCE_LOCK_NONE ) << c.fault;
        // Room enough for the full texts compared below.
        char words[ 128 ];
        SysInstanceLockDescribeError( platform_error, words, sizeof( words ) );
        EXPECT_STREQ( words, c.words ) << c.fault;
        // Harmless on a NONE handle, and it would clean up if a case unexpectedly took the lock.
        SysInstanceLockRelease( &lock );
    }
    EXPECT_FALSE( fs::exists( folder + "/target.lock" ) ) << "the dangling link's target was created";
    // A description cut to its room keeps its NUL.
    char small[ 6 ];
    // The same small buffer is written twice, so the second call must replace the first text
    // entirely and not append to it.
    SysInstanceLockDescribeError( 0, small, sizeof( small ) );
    SysInstanceLockDescribeError( EISDIR, small, sizeof( small ) );
    // EISDIR gives "a folder is in its place"; cut to 6 bytes it keeps 5 characters and the NUL:
    // "a fol".
    EXPECT_STREQ( small, "a fol" );
}

// --- The application record, in this process --------------------------------

TEST( AppRecordTest, VersionTexts ) {
    // Works on the global record `app` directly, without AppCreate, so no folders or files are
    // involved.
    AppInit();
    // The version and codename are set here, so the expected texts do not depend on the build.
    app.version = 6;
    ASSERT_EQ( MStringCopyChars( &app.codename, "Brannoch" ), 0 );
    // A fixed hash makes the bracketed build information predictable.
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
    // Preloaded with old text, so every case also shows that formatting replaces the text rather
    // than appending to it.
    ASSERT_EQ( MStringCopyChars( &out, "old text that must go" ), 0 );
    for ( const version_case_t &c : cases ) {
        // The flags and suffix are set per case, and the long form is chosen per call. Example:
        // dirty = 1 alone puts "[0a1b2c3d-dirty, release]" into even the short text.
        app.debug = c.debug;
        app.dirty = c.dirty;
        ASSERT_EQ( MStringCopyChars( &app.version_suffix, c.suffix ), 0 );
        ASSERT_EQ( AppVersionStringFormat( &out, c.with_build_info ), 0 ) << c.fault;
        EXPECT_STREQ( MStringText( &out ), c.expected ) << c.fault;
    }
    // A null output must return 0 and change nothing.
    EXPECT_EQ( AppVersionStringFormat( nullptr, 1 ), 0 ) << "a null text must be a harmless no-op";
    MStringDestroy( &out );
    // Reset so the flags do not leak into later tests that share the global record.
    app.debug = 0;
    app.dirty = 0;
    AppDestroy();
}

TEST( AppRecordTest, CreateAndDestroyTwiceInAFolder ) {
    // AppCreate works with paths relative to the current folder, so the test enters the working
    // folder and returns to the previous one at the end.
    std::string folder = MakeWorkingFolder();
    fs::path previous = fs::current_path();
    fs::current_path( folder );

    AppInit();
    ASSERT_EQ( AppCreate(), 0 );
    // Every path is stored relative, exactly as given here.
    EXPECT_STREQ( MStringText( &app.path_appdata ), "appdata" );
    EXPECT_STREQ( MStringText( &app.path_analytics ), "appdata/analytics" );
    EXPECT_STREQ( MStringText( &app.path_games ), "appdata/games" );
    EXPECT_STREQ( MStringText( &app.path_logs ), "appdata/logs" );
    EXPECT_STREQ( MStringText( &app.path_data ), "data" );
    EXPECT_STREQ( MStringText( &app.path_dev_data ), "dev_data" );
    EXPECT_NE( app.common_log, nullptr );
    EXPECT_EQ( app.version, 6 );
    // The stamp the build wrote: eight hexadecimal digits, and the short text
    // shows the build only for modified sources.
    const std::string hash = MStringText( &app.build_hash );
    // The record must carry the hash the build compiled in, and the hash must be eight lowercase
    // hexadecimal digits.
    EXPECT_EQ( hash, app_build_hash );
    EXPECT_EQ( hash.size(), 8u ) << hash;
    EXPECT_EQ( hash.find_first_not_of( "0123456789abcdef" ), std::string::npos ) << hash;
    EXPECT_EQ( app.dirty, app_build_dirty ? 1 : 0 );
    const std::string short_text = MStringText( &app.version_text );
    const std::string long_text = MStringText( &app.version_text_long );
    // The short text carries a bracket exactly when the sources were modified; the long text
    // always carries the hash, "-dirty" when modified, and "release".
    EXPECT_EQ( short_text.find( '[' ) != std::string::npos, app.dirty != 0 ) << short_text;
    EXPECT_NE( long_text.find( "[" + hash + ( app.dirty ? "-dirty" : "" ) + ", release]" ), std::string::npos )
        << long_text;
    // The main thread logs into the common log that AppCreate opened.
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].logfile, app.common_log );

    // Teardown closes the log, detaches it from the main thread, empties the texts and paths, and
    // lets go of the lock.
    AppDestroy();
    EXPECT_EQ( app.common_log, nullptr );
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].logfile, nullptr );
    EXPECT_TRUE( MStringIsEmpty( &app.version_text ) );
    EXPECT_TRUE( MStringIsEmpty( &app.path_logs ) );
    // A second teardown finds nothing left to do.
    AppDestroy();
    // The repeated teardown leaves the log closed and must not fail on the already emptied record.
    EXPECT_EQ( app.common_log, nullptr );

    // The lock went with the first teardown: the folder can be taken again.
    int32_t lock = SYS_INSTANCE_LOCK_NONE;
    uint32_t platform_error = 0;
    // The same relative lock path the program uses, taken from inside the working folder.
    EXPECT_EQ( SysInstanceLockAcquire( "appdata/" APP_INSTANCE_LOCK_FILE_NAME, &lock, &platform_error ),
               SYS_INSTANCE_ACQUIRED );
    SysInstanceLockRelease( &lock );
    fs::current_path( previous );
}

TEST( AppRecordTest, MissingDataFailsStartUpAfterTheFolders ) {
    // An empty temporary folder with no data/ in it.
    std::string folder = TestTempDir();
    fs::path previous = fs::current_path();
    fs::current_path( folder );

    AppInit();
    // AppCreate must fail, but only after it has made the appdata/ folders, which the loop below
    // checks.
    EXPECT_NE( AppCreate(), 0 ) << "start-up without data/ must fail";
    for ( const char *name : { "appdata", "appdata/analytics", "appdata/games", "appdata/logs" } ) {
        EXPECT_TRUE( fs::is_directory( name ) ) << "folder not created: " << name;
    }
    // Even a failed start-up leaves no log open, neither in the record nor on the main thread.
    EXPECT_EQ( app.common_log, nullptr ) << "the failed start-up must close its log";
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].logfile, nullptr );
    fs::current_path( previous );
}

TEST( AppRecordTest, AppdataTakenByAFileFailsStartUp ) {
    std::string folder = TestTempDir();
    fs::path previous = fs::current_path();
    fs::current_path( folder );
    // A plain file where the appdata/ folder should be.
    WriteFile( "appdata", "not a folder" );

    AppInit();
    EXPECT_NE( AppCreate(), 0 );
    EXPECT_EQ( app.common_log, nullptr );
    // The failed start must leave the player's file as it was.
    EXPECT_EQ( TestReadFile( "appdata" ), "not a folder" );
    fs::current_path( previous );
}

}  // namespace
