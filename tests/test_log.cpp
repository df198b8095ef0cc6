// The log writers: blanks in pieces, texts with their flush, formatted lines,
// and what a failing log does (counted and dropped, never fatal).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_mstream.h"
#include "test_support.h"

namespace {

using Text = TestText;

// An unbuffered FILE that records each write the C runtime passes down, and
// can be told to refuse them, as a full disk would.
struct Recorder {
    // One entry per write the C runtime hands down, holding its size, so a test can compare the
    // list with the pieces it expects the log code to write.
    std::vector<size_t> writes;
    // Every accepted byte, in order; a refused write adds nothing here.
    std::string bytes;
    bool refuse = false;
};

// Returning -1 makes the stream report an error for that write, which is how the log functions see
// a failed write; otherwise the whole buffer is taken and its full size returned.
ssize_t RecorderWrite( void *cookie, const char *buffer, size_t size ) {
    Recorder *recorder = (Recorder *)cookie;
    if ( recorder->refuse ) {
        return -1;
    }
    recorder->writes.push_back( size );
    recorder->bytes.append( buffer, size );
    return (ssize_t)size;
}

// Only a write hook is set, so the stream can be written but not read or sought. Buffering is
// turned off before any write, so each piece the log code writes reaches RecorderWrite as its own
// call instead of being merged in a buffer.
FILE *RecorderOpen( Recorder *recorder ) {
    cookie_io_functions_t functions = {};
    functions.write = RecorderWrite;
    FILE *file = fopencookie( recorder, "w", functions );
    setvbuf( file, nullptr, _IONBF, 0 );
    return file;
}

class LogTest : public CoreTest {};

// A count above 64 is split into full pieces of 64 plus a remainder, so 130 gives 64, 64 and 2,
// and 0 makes no write at all.
TEST_F( LogTest, SpacesAreWrittenInPiecesOfAtMost64 ) {
    struct Case {
        const char *fault;
        int32_t count;
        std::vector<size_t> writes;
    };
    const Case cases[] = {
        { "0 writes nothing", 0, {} },
        { "1 is one piece", 1, { 1 } },
        { "64 is exactly one piece", 64, { 64 } },
        { "65 spills one blank into a second piece", 65, { 64, 1 } },
        { "130 is 64, 64 and 2", 130, { 64, 64, 2 } },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        Recorder recorder;
        FILE *file = RecorderOpen( &recorder );
        // Only a non-negative result is required here; the exact value returned is not checked.
        EXPECT_GE( LogWriteSpaces( file, c.count ), 0 );
        fclose( file );
        EXPECT_EQ( recorder.writes, c.writes );
        EXPECT_EQ( recorder.bytes, std::string( (size_t)c.count, ' ' ) );
    }
}

// Without a failure, 200 blanks would take four pieces (64, 64, 64, 8); the counter rising by
// exactly one shows the writer stops after the first refused piece.
TEST_F( LogTest, FailedSpacesStopAtTheFirstPieceAndAreCounted ) {
    Recorder recorder;
    recorder.refuse = true;
    FILE *file = RecorderOpen( &recorder );
    const uint64_t before = LogFailedWriteCount();
    EXPECT_LT( LogWriteSpaces( file, 200 ), 0 );
    EXPECT_EQ( LogFailedWriteCount(), before + 1 ) << "one failed piece, then no more attempts";
    fclose( file );
}

// The file is read right after each call, with the log still open, so LogMString must flush by
// itself; the expected text builds up case by case, and NULL or empty texts must still return
// SUCCESS.
TEST_F( LogTest, TextIsWrittenAndFlushedAtOnce ) {
    const std::string path = TestTempDir() + "/common.log";
    Text name( path );
    FILE *log = LogOpen( &name );
    ASSERT_NE( log, nullptr );
    struct Case {
        const char *fault;
        const MString *text;
        std::string expected_total;
    };
    Text heap( "first line\n" );
    Text empty;
    const Case cases[] = {
        { "a heap text reaches the file before any close", &heap, "first line\n" },
        { "a NULL text writes nothing", nullptr, "first line\n" },
        { "an empty text writes nothing", &empty, "first line\n" },
        { "a literal is written", MSTRING_LITERAL( "second\n" ), "first line\nsecond\n" },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        EXPECT_EQ( LogMString( log, c.text ), SUCCESS );
        EXPECT_EQ( TestReadFile( path ), c.expected_total );
    }
    LogClose( log );
}

// Refusal starts only after the open. LogMString still returns SUCCESS on a failed write, while
// LogPrintf returns a negative value; the counter is read against its value at the start, so
// earlier failures elsewhere don't matter.
TEST_F( LogTest, FailingLogWriteIsCountedNotFatal ) {
    Recorder recorder;
    FILE *file = RecorderOpen( &recorder );
    recorder.refuse = true;
    const uint64_t before = LogFailedWriteCount();
    EXPECT_EQ( LogMString( file, MSTRING_LITERAL( "lost" ) ), SUCCESS );
    EXPECT_GT( LogFailedWriteCount(), before );
    EXPECT_LT( LogPrintf( file, "%s", "also lost" ), 0 );
    EXPECT_GT( LogFailedWriteCount(), before + 1 );
    recorder.refuse = false;
    EXPECT_EQ( LogMString( file, MSTRING_LITERAL( "kept" ) ), SUCCESS );
    // Only "kept" is present because refused writes append nothing to bytes.
    EXPECT_EQ( recorder.bytes, "kept" ) << "the log goes on after a failed write";
    fclose( file );
}

// The returned length counts what was written, 5000 plus the two brackets, and the whole long line
// must arrive uncut.
TEST_F( LogTest, PrintfWritesLongLinesWhole ) {
    Recorder recorder;
    FILE *file = RecorderOpen( &recorder );
    const std::string long_text( 5000, 'L' );
    const std::string short_text = "tick 12";
    EXPECT_EQ( LogPrintf( file, "%s", short_text.c_str() ), (int32_t)short_text.size() );
    EXPECT_EQ( LogPrintf( file, "[%s]", long_text.c_str() ), (int32_t)long_text.size() + 2 );
    EXPECT_EQ( recorder.bytes, short_text + "[" + long_text + "]" ) << "a line past the stack buffer is not cut";
    fclose( file );
}

// LogMString serves as the stream's flush function with the FILE as its context; the formatted
// text stays in the stream until MStreamClose flushes it to the file.
TEST_F( LogTest, LogServesAsTheFlushFunctionOfAStream ) {
    const std::string path = TestTempDir() + "/client.log";
    Text name( path );
    FILE *log = LogOpen( &name );
    ASSERT_NE( log, nullptr );
    MStream stream;
    MStreamInit( &stream );
    ASSERT_EQ( MStreamOpenFlushFunction( &stream, LogMString, log ), SUCCESS );
    ASSERT_EQ( MStreamWritePrintf( &stream, nullptr, "%s %d\n", "entities", 12 ), SUCCESS );
    EXPECT_EQ( TestReadFile( path ), "" ) << "below the threshold the text waits in the stream";
    ASSERT_EQ( MStreamClose( &stream, nullptr ), SUCCESS );
    EXPECT_EQ( TestReadFile( path ), "entities 12\n" );
    MStreamDestroy( &stream );
    LogClose( log );
}

// LogOpen must empty a file left from before and accept a backslash separator for the same file;
// LogClose must take nullptr, and a path into a missing folder must give nullptr.
TEST_F( LogTest, OpenTruncatesAndTakesBackslashPaths ) {
    const std::string dir = TestTempDir();
    std::ofstream( dir + "/server.log" ) << "from the last run";
    Text name( dir + "\\server.log" );
    FILE *log = LogOpen( &name );
    ASSERT_NE( log, nullptr );
    EXPECT_EQ( TestReadFile( dir + "/server.log" ), "" );
    LogClose( log );
    LogClose( nullptr );

    Text missing( dir + "/no_folder/x.log" );
    EXPECT_EQ( LogOpen( &missing ), nullptr );
}

}  // namespace
