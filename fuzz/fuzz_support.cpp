/*
 * Shared fuzz helpers, each aborting on failure: a one-time core bring-up guarded by a static
 * flag, owning wrappers that copy the input into an MArray or MString and free it in their
 * destructors, a per-process temp folder made on first use and removed at exit, a file writer into
 * it, and a `/dev/null` sink opened once.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"

void FuzzCoreUp() {
    static bool up = false;
    if ( up ) {
        return;
    }
    up = true;
    // A fuzzer has no one to click a message box away.
    setenv( "VELDMOOR_HEADLESS", "1", 0 );
    // The last argument 0 keeps any value already in the environment, so a caller's own setting
    // wins.
    setenv( "SDL_AUDIODRIVER", "dummy", 0 );
    const char *source = getenv( "VELDMOOR_SOURCE_DIR" );
    // The change of folder comes before any service starts, so relative data paths resolve from
    // the source root.
    if ( source != nullptr && chdir( source ) != 0 ) {
        abort();
    }
    ThreadManagerInit();
    ErrorInit();
    if ( ThreadManagerCreate() != SUCCESS || ErrorCreate() != SUCCESS || MutexArrayCreate() != SUCCESS ) {
        abort();
    }
}

FuzzBytes::FuzzBytes( const uint8_t *data, size_t size ) {
    MArrayCreate( &array, 1, nullptr );
    // An empty input skips the append and leaves an empty array.
    if ( size > 0 && MArrayAppendMany( &array, data, (int32_t)size ) != SUCCESS ) {
        abort();
    }
}

FuzzBytes::~FuzzBytes() { MArrayDestroy( &array ); }

FuzzText::FuzzText() { MStringInit( &s ); }

FuzzText::FuzzText( const char *chars, size_t size ) {
    MStringInit( &s );
    if ( MStringAppendCharsN( &s, chars, (int32_t)size ) != SUCCESS ) {
        abort();
    }
}

FuzzText::~FuzzText() { MStringDestroy( &s ); }

namespace {

// Empty until FuzzTempDir makes the folder, so emptiness marks the first call.
std::string &TempDirName() {
    static std::string name;
    return name;
}

void RemoveTempDir() {
    std::error_code ec;
    std::filesystem::remove_all( TempDirName(), ec );
}

}  // namespace

const std::string &FuzzTempDir() {
    std::string &name = TempDirName();
    if ( name.empty() ) {
        // Readers' writers flush to the disk before they rename: memory-backed
        // storage keeps that from setting the pace of a fuzzer.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory( "/dev/shm", ec )
                                               ? std::filesystem::path( "/dev/shm" )
                                               : std::filesystem::temp_directory_path();
        std::string pattern = ( base / "veldmoor-fuzz-XXXXXX" ).string();
        // mkdtemp rewrites the XXXXXX in the string's own buffer, leaving the real name in
        // pattern.
        if ( mkdtemp( pattern.data() ) == nullptr ) {
            abort();
        }
        name = pattern;
        // Registered once, since name is no longer empty on later calls.
        atexit( RemoveTempDir );
    }
    return name;
}

std::string FuzzWriteFile( const char *name, const uint8_t *data, size_t size ) {
    const std::string path = FuzzTempDir() + "/" + name;
    std::ofstream out( path, std::ios::binary | std::ios::trunc );
    out.write( (const char *)data, (std::streamsize)size );
    out.close();
    // Checked after close, so a failed open, write or final flush all abort.
    if ( !out ) {
        abort();
    }
    return path;
}

FILE *FuzzNullFile() {
    static FILE *file = fopen( "/dev/null", "w" );
    if ( file == nullptr ) {
        abort();
    }
    return file;
}
