/*
 * Gives test programs shared helpers: temporary folders, file and byte I/O, PNG header sizes,
 * little-endian byte writers, fuzz regression inputs and a launcher for programs on a virtual
 * display. A static initializer runs before main and names one temporary root per test program,
 * exported in the environment so death-test children reuse it. TestTempDir makes each case's
 * folder inside that root and records it in order. A gtest listener marks the folders of a failing
 * case as kept, and an atexit handler in the owning process removes everything else. The display
 * helpers fork and execute the launcher, read the report it writes, and wait for or poll the
 * child.
 */
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cs_error.h"
#include "cs_json.h"
#include "cs_manifest.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "s_matter_descriptor.h"

// The process environment, copied when the launcher is started so that one variable can be
// replaced for the child only.
extern char **environ;

namespace {

// Every folder a test program makes lives in one root folder of its own,
// named in the environment before any test runs: a death test's child (forked,
// or started again as a new process) makes its folders there too, and the
// program that owns the root removes the whole of it at exit, children's
// leftovers included. A failing case keeps its folders, and says where.
const char *const kTempRootVariable = "VELDMOOR_TEST_TEMP_ROOT";

struct TempFolders {
    std::string root;
    pid_t owner = 0;  // the process that made the root; 0 in a child
    std::vector<std::string> made;  // this process's folders, in order
    std::vector<std::string> kept;  // those of failing cases
    size_t case_first = 0;          // the first folder of the running case
};

// A function-local static is built on first use, so it is ready even when called from the static
// initializer below, before main.
TempFolders &Temp() {
    static TempFolders folders;
    return folders;
}

// Registered with atexit, so any process that exits normally runs it, including forked children
// that inherit the parent's owner pid; the getpid check lets only the creator remove the root.
// Kept paths are compared as strings with what the iterator yields, root + "/" + name, which is
// how TestTempDir spells them.
void RemoveTempRoot() {
    TempFolders &t = Temp();
    if ( t.owner != getpid() || t.root.empty() ) {
        return;
    }
    std::error_code ec;
    if ( t.kept.empty() ) {
        std::filesystem::remove_all( t.root, ec );
        return;
    }
    // With an error code the iterator is simply empty on failure, so nothing is removed and
    // nothing throws.
    for ( const auto &entry : std::filesystem::directory_iterator( t.root, ec ) ) {
        const std::string path = entry.path().string();
        if ( std::find( t.kept.begin(), t.kept.end(), path ) == t.kept.end() ) {
            std::filesystem::remove_all( entry.path(), ec );
        }
    }
}

// Marks the folders of a failing case as kept and prints them.
class TempFolderListener : public ::testing::EmptyTestEventListener {
    // Records where this case's folders start in made, so OnTestEnd keeps only those the case
    // itself created.
    void OnTestStart( const ::testing::TestInfo & ) override { Temp().case_first = Temp().made.size(); }
    void OnTestEnd( const ::testing::TestInfo &info ) override {
        TempFolders &t = Temp();
        // Only the owning process keeps and reports folders; a child's failure leaves its folders
        // for the owner's exit handling.
        if ( info.result() == nullptr || ! info.result()->Failed() || t.owner != getpid() ) {
            return;
        }
        for ( size_t i = t.case_first; i < t.made.size(); i++ ) {
            t.kept.push_back( t.made[ i ] );
            fprintf( stderr, "Kept the folder of the failing case %s.%s: %s\n", info.test_suite_name(), info.name(),
                     t.made[ i ].c_str() );
        }
    }
};

// Runs before main: the root is named before any test, and so before any child.
const bool temp_root_ready = [] {
    TempFolders &t = Temp();
    // An inherited root that still exists means this process is a child or nested run: it reuses
    // the root, leaves owner at 0 and adds no listener or exit handler.
    const char *inherited = getenv( kTempRootVariable );
    if ( inherited != nullptr && std::filesystem::is_directory( inherited ) ) {
        t.root = inherited;
        return true;
    }
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path( ec );
    // mkdtemp replaces the six X characters in place and needs a writable NUL-terminated buffer,
    // so the pattern is copied into a vector.
    std::string pattern = ( temp / "veldmoor-test-XXXXXX" ).string();
    std::vector<char> buffer( pattern.begin(), pattern.end() );
    buffer.push_back( '\0' );
    // The message names TMPDIR when the temporary folder could not be found at all, and the folder
    // itself when mkdtemp failed inside it.
    if ( ec || mkdtemp( buffer.data() ) == nullptr ) {
        const char *named = getenv( "TMPDIR" );
        fprintf( stderr, "The test program cannot make its folder in the temporary folder '%s'.\n",
                 ec ? ( named != nullptr ? named : "" ) : temp.c_str() );
        abort();
    }
    t.root = buffer.data();
    t.owner = getpid();
    // Overwriting the variable ensures children started later, by fork or by a fresh exec, inherit
    // this root rather than an older one.
    setenv( kTempRootVariable, t.root.c_str(), 1 );
    atexit( RemoveTempRoot );
    ::testing::UnitTest::GetInstance()->listeners().Append( new TempFolderListener );
    return true;
}();

}  // namespace

// A null object gives an empty list through the loop condition; each key is built with its
// explicit length, so embedded zero bytes are kept.
std::vector<std::string> TestJsonKeys( const JsonValue *object ) {
    std::vector<std::string> keys;
    for ( int32_t i = 0; object != nullptr && i < JsonLength( object ); i++ ) {
        int32_t length = 0;
        const char *key = JsonObjectGetKey( object, i, &length );
        keys.emplace_back( key, (size_t)length );
    }
    return keys;
}

// Without the variable, the current working folder stands in as the repository root.
std::string TestSourceDir() {
    const char *dir = getenv( "VELDMOOR_SOURCE_DIR" );
    return dir ? std::string( dir ) : std::filesystem::current_path().string();
}

// Any failure to make the folder aborts the program; paths go into made in creation order, which
// the listener's index range relies on.
std::string TestTempDir() {
    TempFolders &t = Temp();
    std::string pattern = t.root + "/case-XXXXXX";
    std::vector<char> buffer( pattern.begin(), pattern.end() );
    buffer.push_back( '\0' );
    const char *made = mkdtemp( buffer.data() );
    if ( made == nullptr ) {
        abort();
    }
    t.made.push_back( made );
    return made;
}

// The flag makes repeated calls from every fixture cheap; Init calls precede Create calls, and any
// failed Create aborts.
void TestCoreUp() {
    static bool up = false;
    if ( up ) {
        return;
    }
    up = true;
    ThreadManagerInit();
    ErrorInit();
    if ( ThreadManagerCreate() != SUCCESS || ErrorCreate() != SUCCESS || MutexArrayCreate() != SUCCESS ) {
        abort();
    }
}

// MatterStaticCreate depends on the core services, so they are brought up first.
void MatterTableEnvironment::SetUp() {
    TestCoreUp();
    ASSERT_EQ( MatterStaticCreate(), SUCCESS );
}

void MatterTableEnvironment::TearDown() {
    MatterStaticDestroy();
}

// open_memstream sets buffer and size only once the stream is flushed or closed, so they are read
// after fclose; size excludes the terminating zero the stream adds.
std::string Capture( const std::function<void( FILE * )> &write ) {
    char *buffer = NULL;
    size_t size = 0;
    FILE *file = open_memstream( &buffer, &size );
    write( file );
    fclose( file );
    std::string text( buffer, size );
    free( buffer );
    return text;
}

// An existing file is truncated; a file that cannot be opened is silently left unwritten.
void WriteFile( const std::filesystem::path &path, const std::string &content ) {
    std::ofstream out( path, std::ios::binary );
    out << content;
}

void WriteFileBytes( const std::filesystem::path &path, const std::vector<uint8_t> &bytes ) {
    std::ofstream out( path, std::ios::binary );
    out.write( (const char *)bytes.data(), (std::streamsize)bytes.size() );
}

std::string TestReadFile( const std::filesystem::path &path ) {
    std::ifstream in( path, std::ios::binary );
    return std::string( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
}

std::vector<uint8_t> TestReadBytes( const std::filesystem::path &path ) {
    std::ifstream in( path, std::ios::binary );
    return std::vector<uint8_t>( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
}

// 24 bytes covers the 8-byte signature, the chunk length and type, then width and height. The
// signature is not checked. For example, bytes 00 00 05 00 at offset 16 give a width of 1280.
std::pair<uint32_t, uint32_t> TestPngSize( const std::filesystem::path &path ) {
    const std::vector<uint8_t> png = TestReadBytes( path );
    if ( png.size() < 24 ) {
        return { 0, 0 };
    }
    // IHDR holds the width and height big-endian at bytes 16 and 20.
    const auto be = [ &png ]( size_t at ) {
        return (uint32_t)png[ at ] << 24 | (uint32_t)png[ at + 1 ] << 16 | (uint32_t)png[ at + 2 ] << 8 | png[ at + 3 ];
    };
    return { be( 16 ), be( 20 ) };
}

// Backslashes in manifest filenames become slashes so that the path resolves on this platform,
// relative to TestSourceDir.
std::pair<uint32_t, uint32_t> TestResourcePngSize( const Manifest *manifest, int32_t resource_id ) {
    if ( resource_id < 0 || resource_id >= MArraySize( &manifest->list ) ) {
        return { 0, 0 };
    }
    std::string name = MStringText( &MARRAY_AT( &manifest->list, manifest_entry_t, resource_id ).filename );
    std::replace( name.begin(), name.end(), '\\', '/' );
    return TestPngSize( std::filesystem::path( TestSourceDir() ) / name );
}

// Writes the low count bytes, least significant first: PutLE(out, 0x0102, 2) appends 02 01, and
// PutInt32(out, -2) appends FE FF FF FF.
void PutLE( std::vector<uint8_t> &out, uint64_t value, int count ) {
    for ( int i = 0; i < count; i++ ) {
        out.push_back( (uint8_t)( value >> ( 8 * i ) ) );
    }
}

void PutInt32( std::vector<uint8_t> &out, int32_t value ) { PutLE( out, (uint32_t)value, 4 ); }

void PutInt16( std::vector<uint8_t> &out, int16_t value ) { PutLE( out, (uint16_t)value, 2 ); }

// memcpy takes the IEEE bit pattern without aliasing issues: 1.0f is 0x3F800000, appended as 00 00
// 80 3F.
void PutFloat( std::vector<uint8_t> &out, float value ) {
    uint32_t bits;
    memcpy( &bits, &value, 4 );
    PutLE( out, bits, 4 );
}

void PutDouble( std::vector<uint8_t> &out, double value ) {
    uint64_t bits;
    memcpy( &bits, &value, 8 );
    PutLE( out, bits, 8 );
}

// "abc" appends 03 00 00 00 61 62 63 00, while an empty string appends only its four zero length
// bytes.
void PutString( std::vector<uint8_t> &out, const char *text ) {
    int32_t len = (int32_t)strlen( text );
    PutInt32( out, len );
    if ( len > 0 ) {
        out.insert( out.end(), text, text + len + 1 );
    }
}

// Without an error code, a missing folder makes the iterator throw; sorting by path gives the same
// order on every run.
std::vector<std::pair<std::string, std::vector<uint8_t>>> FuzzRegressionInputs( const std::string &target ) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    const std::filesystem::path folder = std::filesystem::path( TestSourceDir() ) / "dev_data" / "fuzz_regressions" / target;
    std::vector<std::filesystem::path> paths;
    for ( const auto &entry : std::filesystem::directory_iterator( folder ) ) {
        paths.push_back( entry.path() );
    }
    std::sort( paths.begin(), paths.end() );
    for ( const std::filesystem::path &path : paths ) {
        std::ifstream in( path, std::ios::binary );
        std::vector<uint8_t> bytes( ( std::istreambuf_iterator<char>( in ) ), std::istreambuf_iterator<char>() );
        inputs.emplace_back( path.string(), bytes );
    }
    return inputs;
}

// --- Virtual displays ----------------------------------------------------------

std::vector<std::string> TestVirtualDisplayCommand( const std::vector<std::string> &program,
                                                    const std::string &screen ) {
    // The screen string is passed as one argument right after the launcher, and the program's own
    // arguments follow it.
    std::vector<std::string> command = { TestSourceDir() + "/scripts/with_virtual_display", screen };
    command.insert( command.end(), program.begin(), program.end() );
    return command;
}

// A failure is recognized by its prefix and only its first line is kept.
// "display=:99;server=4242;" gives number 99 and server 4242. A partial or out-of-range report
// leaves both at -1.
TestVirtualDisplayReport TestReadVirtualDisplayReport( const std::string &path ) {
    TestVirtualDisplayReport report;
    const std::string text = TestReadFile( path );
    const std::string failure = "could not start a virtual display: ";
    if ( text.compare( 0, failure.size(), failure ) == 0 ) {
        report.failure = text.substr( 0, text.find( '\n' ) );
        return report;
    }
    int number = -1;
    int server = -1;
    if ( sscanf( text.c_str(), "display=:%d;server=%d;", &number, &server ) == 2 && number >= 0 && server > 0 ) {
        report.number = number;
        report.server = server;
    }
    return report;
}

std::string TestVirtualDisplayProblem( const std::string &report_path ) {
    const TestVirtualDisplayReport report = TestReadVirtualDisplayReport( report_path );
    if ( !report.failure.empty() ) {
        return report.failure;
    }
    // This also covers an unreadable or empty report file, which parses to no number.
    if ( report.number < 0 ) {
        return "could not start a virtual display: the launcher reported nothing";
    }
    return "";
}

int TestVirtualDisplayStart( const std::vector<std::string> &program, const std::string &folder,
                             const std::string &output_path, const std::string &report_path,
                             const std::string &screen ) {
    const std::vector<std::string> command = TestVirtualDisplayCommand( program, screen );
    std::vector<char *> argv;
    for ( const std::string &argument : command ) {
        argv.push_back( const_cast<char *>( argument.c_str() ) );
    }
    argv.push_back( nullptr );
    // The environment is made before the fork: the child only opens, moves
    // descriptors and executes.
    const std::string variable = std::string( TEST_VIRTUAL_DISPLAY_REPORT_VARIABLE ) + "=";
    std::vector<std::string> environment;
    for ( char **entry = environ; *entry != nullptr; entry++ ) {
        // Any inherited report variable is dropped so that the child sees exactly one, pointing at
        // report_path.
        if ( strncmp( *entry, variable.c_str(), variable.size() ) != 0 ) {
            environment.push_back( *entry );
        }
    }
    environment.push_back( variable + report_path );
    std::vector<char *> envp;
    for ( std::string &entry : environment ) {
        envp.push_back( entry.data() );
    }
    envp.push_back( nullptr );
    // A failed fork returns -1 to the caller. In the child, output_path is opened before chdir, so
    // a relative path resolves against the parent's folder. The child exits 126 when setup fails
    // and 127 when execve fails; execve does no PATH search.
    const pid_t pid = fork();
    if ( pid == 0 ) {
        const int out = open( output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644 );
        if ( chdir( folder.c_str() ) != 0 || out < 0 ) {
            _exit( 126 );
        }
        // Both standard output and standard error go to the one file, and the extra descriptor is
        // closed.
        dup2( out, 1 );
        dup2( out, 2 );
        close( out );
        execve( argv[ 0 ], argv.data(), envp.data() );
        _exit( 127 );
    }
    return pid;
}

// Polls every 10 ms. A child killed by signal 15 gives 143 unless signal_is_failure is set. A
// waitpid error is handled like a timeout: the child is killed, reaped and -1 returned.
int TestWaitExitCode( int pid, int deadline_seconds, bool signal_is_failure ) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( deadline_seconds );
    for ( ;; ) {
        int status = 0;
        const pid_t done = waitpid( pid, &status, WNOHANG );
        if ( done == pid ) {
            if ( WIFEXITED( status ) ) {
                return WEXITSTATUS( status );
            }
            return signal_is_failure ? -1 : 128 + WTERMSIG( status );
        }
        if ( done < 0 || std::chrono::steady_clock::now() > deadline ) {
            kill( pid, SIGKILL );
            waitpid( pid, &status, 0 );
            return -1;
        }
        std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
    }
}

bool TestIsRunning( int pid ) {
    siginfo_t info;
    memset( &info, 0, sizeof( info ) );
    // WNOWAIT leaves the child waitable, so TestWaitExitCode can still collect its status later.
    // info is zeroed because si_pid stays 0 when no child has exited, and a waitid error counts as
    // not running.
    if ( waitid( P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT ) != 0 ) {
        return false;
    }
    return info.si_pid == 0;
}
