// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_ucid.h"

// The repository root (data/ and dev_data/ live there).
std::string TestSourceDir();
// The keys of a JSON object in their order (none for a null object).
std::vector<std::string> TestJsonKeys( const struct JsonValue *object );
// A fresh, empty folder for one test, inside the program's own temporary
// root; removed at exit of the test program unless its case failed (then it
// is kept, and its path printed).
std::string TestTempDir();
// Brings up the core services a test of a module needs: thread descriptors,
// the error trace and the mutex array, as start-up does.
void TestCoreUp();

// The fixture of a suite that needs only the core services; a suite names its
// own with `class FooTest : public CoreTest {};`.
class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override { TestCoreUp(); }
};

// Death tests that run beside other threads want the re-executing style, which
// gives each child a clean process. A test program registers this environment
// with ::testing::AddGlobalTestEnvironment so the flag is set by then.
class ThreadsafeDeathTests : public ::testing::Environment {
  public:
    void SetUp() override { GTEST_FLAG_SET( death_test_style, "threadsafe" ); }
};

// The matter table that start-up builds once before any model is read; a test
// program that reads models or matters registers it with
// ::testing::AddGlobalTestEnvironment.
class MatterTableEnvironment : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;
};
// The inputs a fuzz target once crashed on, kept as regression cases: every
// file of dev_data/fuzz_regressions/<target>/, sorted by name, with its bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> FuzzRegressionInputs( const std::string &target );

// What a writer puts in a FILE, as a string.
std::string Capture( const std::function<void( FILE * )> &write );

// Writes a file with exactly these bytes.
void WriteFile( const std::filesystem::path &path, const std::string &content );
void WriteFileBytes( const std::filesystem::path &path, const std::vector<uint8_t> &bytes );
// A whole file as text or bytes; empty when it cannot be read.
std::string TestReadFile( const std::filesystem::path &path );
std::vector<uint8_t> TestReadBytes( const std::filesystem::path &path );
// A log (a FILE * the program writes its lines to, as the server's or the
// client's) goes to a file of the test's while this lives; Text() reads back
// what was written so far.
class TestLogFile {
  public:
    TestLogFile( FILE **log, const char *name ) : log_( log ), path_( TestTempDir() + "/" + name ) {
        file_ = fopen( path_.c_str(), "w+b" );
        EXPECT_NE( nullptr, file_ );
        previous_ = *log_;
        *log_ = file_;
    }
    ~TestLogFile() {
        *log_ = previous_;
        if ( file_ != nullptr ) {
            fclose( file_ );
        }
    }
    TestLogFile( const TestLogFile & ) = delete;
    TestLogFile &operator=( const TestLogFile & ) = delete;
    std::string Text() {
        fflush( file_ );
        return TestReadFile( path_ );
    }

  private:
    FILE **log_;
    std::string path_;
    FILE *file_ = nullptr;
    FILE *previous_ = nullptr;
};
// The width and height a PNG file's header gives; {0, 0} when the file is
// too short to hold one.
std::pair<uint32_t, uint32_t> TestPngSize( const std::filesystem::path &path );
// The same for the picture a manifest resource names, opened under the
// repository's data folder; {0, 0} for an id the manifest does not hold.
struct Manifest;
std::pair<uint32_t, uint32_t> TestResourcePngSize( const Manifest *manifest, int32_t resource_id );

// An owned MString, empty or holding a copy of the given characters. A test
// program names it with `using Text = TestText;` (the script tests keep their
// own Text, which reads back by length).
struct TestText {
    MString s;
    TestText() { MStringInit( &s ); }
    explicit TestText( const std::string &chars ) {
        MStringInit( &s );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &s, chars.c_str() ) );
    }
    TestText( const char *bytes, int32_t count ) {
        MStringInit( &s );
        MStringAppendCharsN( &s, bytes, count );
    }
    ~TestText() { MStringDestroy( &s ); }
    std::string str() const { return MStringText( &s ); }
    MString *operator&() { return &s; }
};

// An owned MArray of bytes, empty or holding a copy of the given bytes.
struct ByteArray {
    MArray array;
    ByteArray() { MArrayCreate( &array, 1, NULL ); }
    explicit ByteArray( const std::vector<uint8_t> &bytes ) {
        MArrayCreate( &array, 1, NULL );
        if ( !bytes.empty() ) {
            EXPECT_EQ( SUCCESS, MArrayAppendMany( &array, bytes.data(), (int32_t)bytes.size() ) );
        }
    }
    ~ByteArray() { MArrayDestroy( &array ); }
    std::vector<uint8_t> Bytes() const {
        const uint8_t *p = (const uint8_t *)array.elements;
        return std::vector<uint8_t>( p, p + array.nb_elements );
    }
};

// Little-endian writers for building serialized forms byte by byte.
void PutLE( std::vector<uint8_t> &out, uint64_t value, int count );
void PutInt32( std::vector<uint8_t> &out, int32_t value );
void PutInt16( std::vector<uint8_t> &out, int16_t value );
void PutFloat( std::vector<uint8_t> &out, float value );
void PutDouble( std::vector<uint8_t> &out, double value );
// A string form: its length as an int32, then the characters and their
// terminating zero when it is not empty.
void PutString( std::vector<uint8_t> &out, const char *text );

// --- Virtual displays ----------------------------------------------------------
//
// A program that needs a display runs through the scripts' launcher
// (scripts/with_virtual_display): Xvfb picks a free display number itself,
// the program gets a cookie of its own, and the display ends with the
// program, also when the program is killed or the launcher asked to stop.
// The launcher writes to the report file "display=:N;server=PID;" once the
// display is up, or "could not start a virtual display: <reason>" (then the
// program never ran and the launcher's exit code is 125).

// The screen of the whole-program tests.
#define TEST_VIRTUAL_SCREEN "-screen 0 1280x800x24"

// The command line that runs the program on a virtual display.
std::vector<std::string> TestVirtualDisplayCommand( const std::vector<std::string> &program,
                                                    const std::string &screen = TEST_VIRTUAL_SCREEN );
// The environment variable naming the report file for the launcher.
#define TEST_VIRTUAL_DISPLAY_REPORT_VARIABLE "VELDMOOR_DISPLAY_REPORT"

// What a launcher reported: the display number and the server's process id
// (-1 while not reported), or the failure line.
struct TestVirtualDisplayReport {
    int number = -1;
    int server = -1;
    std::string failure;
};
TestVirtualDisplayReport TestReadVirtualDisplayReport( const std::string &path );
// "" when the report tells of a display that came up; otherwise what to say
// in the test's output: the launcher's failure line, or that it said nothing.
std::string TestVirtualDisplayProblem( const std::string &report_path );

// Waits for a child process: its exit code, 128 + the signal that ended it
// (-1 when signal_is_failure), or -1 once deadline_seconds have passed (it is
// then killed and reaped, so nothing is left running).
int TestWaitExitCode( int pid, int deadline_seconds, bool signal_is_failure = false );

// True while the child runs (it is not reaped, so its exit code stays).
bool TestIsRunning( int pid );

// Starts the program on a virtual display through the launcher, in folder,
// its output and error into output_path and its report into report_path.
// Returns the launcher's process id (-1 when it could not be started).
int TestVirtualDisplayStart( const std::vector<std::string> &program, const std::string &folder,
                             const std::string &output_path, const std::string &report_path,
                             const std::string &screen = TEST_VIRTUAL_SCREEN );
