#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "s_matter_descriptor.h"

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

void MatterTableEnvironment::SetUp() {
    TestCoreUp();
    ASSERT_EQ( MatterStaticCreate(), SUCCESS );
}

void MatterTableEnvironment::TearDown() {
    MatterStaticDestroy();
}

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

void PutLE( std::vector<uint8_t> &out, uint64_t value, int count ) {
    for ( int i = 0; i < count; i++ ) {
        out.push_back( (uint8_t)( value >> ( 8 * i ) ) );
    }
}

void PutInt32( std::vector<uint8_t> &out, int32_t value ) { PutLE( out, (uint32_t)value, 4 ); }

void PutInt16( std::vector<uint8_t> &out, int16_t value ) { PutLE( out, (uint16_t)value, 2 ); }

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

void PutString( std::vector<uint8_t> &out, const char *text ) {
    int32_t len = (int32_t)strlen( text );
    PutInt32( out, len );
    if ( len > 0 ) {
        out.insert( out.end(), text, text + len + 1 );
    }
}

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
