#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"

namespace {

std::vector<std::string> &TempDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

// Death-test children fork from the test program and run its exit handlers:
// only the process that made the folders may remove them.
pid_t &TempDirsOwner() {
    static pid_t owner = 0;
    return owner;
}

void RemoveTempDirs() {
    if ( getpid() != TempDirsOwner() ) {
        return;
    }
    for ( const std::string &d : TempDirs() ) {
        std::error_code ec;
        std::filesystem::remove_all( d, ec );
    }
}

}  // namespace

std::string TestSourceDir() {
    const char *dir = getenv( "VELDMOOR_SOURCE_DIR" );
    return dir ? std::string( dir ) : std::filesystem::current_path().string();
}

std::string TestTempDir() {
    static std::once_flag once;
    // Build the list before registering its clean-up so it outlives the handler.
    std::call_once( once, [] {
        TempDirs();
        TempDirsOwner() = getpid();
        atexit( RemoveTempDirs );
    } );
    std::string pattern = ( std::filesystem::temp_directory_path() / "veldmoor-test-XXXXXX" ).string();
    std::vector<char> buffer( pattern.begin(), pattern.end() );
    buffer.push_back( '\0' );
    const char *made = mkdtemp( buffer.data() );
    if ( made == nullptr ) {
        abort();
    }
    TempDirs().push_back( made );
    return made;
}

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
