// Streams: when a flush-function stream hands its text over, file streams
// with their problems, the formatted writers, the dump convention and the
// dump wrapper's fatal path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_mstream.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Text = TestText;

// A flush function that keeps every piece it is handed.
struct Sink {
    // Each call of SinkFlush appends one string here, so the count and lengths of the pieces show
    // how often the stream handed text over and how much each time.
    std::vector<std::string> pieces;
    // Returned to the stream by every flush; a test sets it to 1 so that each hand-over reports a
    // failure.
    int32_t result = SUCCESS;
};

// Treats context as the Sink given at open and copies exactly text->len bytes from MStringText, so
// embedded NUL bytes survive into the piece.
int32_t SinkFlush( void *context, const MString *text ) {
    Sink *sink = (Sink *)context;
    sink->pieces.push_back( std::string( MStringText( text ), (size_t)text->len ) );
    return sink->result;
}

// Each test starts with TestCoreUp and then a freshly initialised stream; TearDown destroys the
// stream whether or not the test left it closed.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestCoreUp();
        MStreamInit( &stream );
    }
    void TearDown() override { MStreamDestroy( &stream ); }

    // Within one test the same stream is opened and closed again for every case, which also checks
    // that a closed stream can be reopened.
    MStream stream;
};

// --- Flush-function streams ----------------------------------------------------

TEST_F( StreamTest, FlushThresholdDecidesWhenTextIsHandedOver ) {
    // The tables below treat 14000 bytes as the flush threshold: a write that brings the buffer to
    // 14000 or more hands the whole buffer over at once.
    struct Case {
        const char *fault;
        std::vector<int32_t> writes;                 // bytes per write
        std::vector<int32_t> pieces_before_close;    // lengths handed over by the writes
        std::vector<int32_t> pieces_after_close;     // all lengths once closed
    };
    // Example for the fifth case: 10000 bytes stay buffered, adding 5000 reaches 15000 ≥ 14000, so
    // one piece of 15000 goes out during the write, and the remaining 300 stay below the threshold
    // until close hands them over.
    const Case cases[] = {
        { "one byte below the threshold waits for the close", { 13999 }, {}, { 13999 } },
        { "the byte that reaches the threshold flushes during the write", { 13999, 1 }, { 14000 }, { 14000 } },
        { "one write of exactly the threshold flushes at once", { 14000 }, { 14000 }, { 14000 } },
        { "a large write is handed over whole, not cut", { 30000 }, { 30000 }, { 30000 } },
        { "the rest after a flush comes at close", { 10000, 5000, 300 }, { 15000 }, { 15000, 300 } },
        { "nothing written calls nothing at close", {}, {}, {} },
        { "empty writes call nothing", { 0, 0 }, {}, {} },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        Sink sink;
        ASSERT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
        // The tests expect mode 1 for a flush-function stream; file streams store their access
        // type in mode instead.
        EXPECT_EQ( stream.mode, 1 );
        for ( int32_t length : c.writes ) {
            std::string bytes( (size_t)length, 'a' );
            ASSERT_EQ( MStreamWriteByteArray( &stream, bytes.data(), length, nullptr ), SUCCESS );
        }
        // These are the lengths handed over by the writes alone, collected before close can add
        // the remainder.
        std::vector<int32_t> lengths;
        for ( const std::string &piece : sink.pieces ) {
            lengths.push_back( (int32_t)piece.size() );
        }
        EXPECT_EQ( lengths, c.pieces_before_close );
        // The buffer is checked only when the writes already delivered everything, because in the
        // case where 300 bytes remain the buffer is not expected to be empty.
        if ( !c.pieces_before_close.empty() && c.pieces_after_close == c.pieces_before_close ) {
            EXPECT_EQ( stream.buffer.len, 0 ) << "the buffer is emptied after handing it over";
        }
        // Close hands over whatever is still buffered, calls nothing if the buffer is empty, and
        // marks the stream closed.
        ASSERT_EQ( MStreamClose( &stream, nullptr ), SUCCESS );
        lengths.clear();
        for ( const std::string &piece : sink.pieces ) {
            lengths.push_back( (int32_t)piece.size() );
        }
        EXPECT_EQ( lengths, c.pieces_after_close );
        EXPECT_EQ( stream.type, STREAM_TYPE_CLOSED );
    }
}

// The 3000 lines total 28890 bytes (10 × 7 + 90 × 8 + 900 × 9 + 2000 × 10), well over the
// threshold, so several pieces must arrive and their concatenation must equal the written text.
TEST_F( StreamTest, ManySmallWritesArriveInOrderAndWhole ) {
    Sink sink;
    ASSERT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
    std::string expected;
    for ( int i = 0; i < 3000; i++ ) {
        ASSERT_EQ( MStreamWritePrintf( &stream, nullptr, "line %d\n", i ), SUCCESS );
        expected += "line " + std::to_string( i ) + "\n";
    }
    ASSERT_EQ( MStreamClose( &stream, nullptr ), SUCCESS );
    std::string received;
    // A flush happens only once the buffer reaches the threshold, so every piece but the last is
    // at least that long; the last is whatever close found left over.
    for ( size_t i = 0; i < sink.pieces.size(); i++ ) {
        if ( i + 1 < sink.pieces.size() ) {
            EXPECT_GE( sink.pieces[ i ].size(), (size_t)STREAM_FLUSH_THRESHOLD ) << "piece " << i;
        }
        received += sink.pieces[ i ];
    }
    EXPECT_EQ( received, expected );
    EXPECT_GT( sink.pieces.size(), 1u );
}

// Each case runs one writer on a fresh flush-function stream and compares everything handed over
// by close with the expected bytes.
TEST_F( StreamTest, WritersPutFormattedTextBlanksCharactersAndBytes ) {
    struct Case {
        const char *fault;
        // Captureless lambdas in the table convert to this plain function pointer.
        void ( *write )( MStream *stream );
        std::string expected;
    };
    const Case cases[] = {
        { "printf formats its arguments",
          []( MStream *s ) { EXPECT_EQ( MStreamWritePrintf( s, nullptr, "%d-%s", 42, "x" ), SUCCESS ); }, "42-x" },
        { "0 spaces write nothing", []( MStream *s ) { EXPECT_EQ( MStreamWriteSpaces( s, 0, nullptr ), SUCCESS ); },
          "" },
        { "n spaces write n blanks",
          []( MStream *s ) { EXPECT_EQ( MStreamWriteSpaces( s, 7, nullptr ), SUCCESS ); }, "       " },
        { "one char", []( MStream *s ) { EXPECT_EQ( MStreamWriteChar( s, 'Q', nullptr ), SUCCESS ); }, "Q" },
        { "a NULL text writes nothing",
          []( MStream *s ) { EXPECT_EQ( MStreamWriteMString( s, nullptr, nullptr ), SUCCESS ); }, "" },
        { "a literal text is written",
          []( MStream *s ) { EXPECT_EQ( MStreamWriteMString( s, MSTRING_LITERAL( "lit" ), nullptr ), SUCCESS ); },
          "lit" },
        { "bytes with a NUL inside pass through",
          []( MStream *s ) { EXPECT_EQ( MStreamWriteByteArray( s, "a\0b", 3, nullptr ), SUCCESS ); },
          std::string( "a\0b", 3 ) },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        Sink sink;
        ASSERT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
        c.write( &stream );
        ASSERT_EQ( MStreamClose( &stream, nullptr ), SUCCESS );
        std::string received;
        for ( const std::string &piece : sink.pieces ) {
            received += piece;
        }
        EXPECT_EQ( received, c.expected );
    }
}

// The write that reaches the threshold gets the flush function's 1 back, yet the buffer is emptied
// so the refused text is not resent; "tail" stays below the threshold and succeeds, and close
// fails again when it hands "tail" over, giving two pieces in all.
TEST_F( StreamTest, FailingFlushFunctionIsAFailureAndTheStreamStillCloses ) {
    Sink sink;
    sink.result = 1;
    ASSERT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
    std::string bytes( STREAM_FLUSH_THRESHOLD, 'z' );
    EXPECT_EQ( MStreamWriteByteArray( &stream, bytes.data(), (int32_t)bytes.size(), nullptr ), 1 );
    EXPECT_EQ( stream.buffer.len, 0 ) << "what was refused is not handed over twice";
    EXPECT_EQ( MStreamWriteByteArray( &stream, "tail", 4, nullptr ), SUCCESS );
    EXPECT_EQ( MStreamClose( &stream, nullptr ), 1 );
    EXPECT_EQ( stream.type, STREAM_TYPE_CLOSED ) << "a stream kept for reuse must open again";
    EXPECT_EQ( sink.pieces.size(), 2u );
    // The error text recorded by the failing flush is expected to name MStreamFlushBuffer.
    EXPECT_NE( strstr( ErrorText(), "MStreamFlushBuffer" ), nullptr );
    sink.result = SUCCESS;
    // Reopening succeeds only because the failed close still left the stream closed.
    EXPECT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
}

// After a 500-byte printf both the output buffer and the printf buffer have grown past 500; a
// second open and a short write must keep both capacities, so closing does not release the
// storage.
TEST_F( StreamTest, ReusedStreamKeepsItsStorage ) {
    Sink sink;
    ASSERT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
    ASSERT_EQ( MStreamWritePrintf( &stream, nullptr, "%s", std::string( 500, 'k' ).c_str() ), SUCCESS );
    ASSERT_EQ( MStreamClose( &stream, nullptr ), SUCCESS );
    const int32_t buffer_size = stream.buffer.size_max;
    const int32_t printf_size = stream.printf_buffer.size_max;
    EXPECT_GT( buffer_size, 500 );
    EXPECT_GT( printf_size, 500 );
    ASSERT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
    ASSERT_EQ( MStreamWritePrintf( &stream, nullptr, "short" ), SUCCESS );
    EXPECT_EQ( stream.buffer.size_max, buffer_size );
    EXPECT_EQ( stream.printf_buffer.size_max, printf_size );
    ASSERT_EQ( MStreamClose( &stream, nullptr ), SUCCESS );
    // The last piece is exactly "short", so nothing from the earlier use lingers in the kept
    // buffer.
    EXPECT_EQ( sink.pieces.back(), "short" );
}

// Discard closes the stream without calling the flush function, so the pending "gone" is never
// handed over.
TEST_F( StreamTest, DiscardDropsPendingText ) {
    Sink sink;
    ASSERT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
    ASSERT_EQ( MStreamWriteByteArray( &stream, "gone", 4, nullptr ), SUCCESS );
    MStreamDiscard( &stream );
    EXPECT_EQ( stream.type, STREAM_TYPE_CLOSED );
    EXPECT_TRUE( sink.pieces.empty() );
}

// --- File streams --------------------------------------------------------------

TEST_F( StreamTest, FileStreamWritesReplaceTheFileAtClose ) {
    // The file is pre-filled with "previous" so the test can tell whether the stream's writes
    // replace it only at close.
    const std::string path = TestTempDir() + "/out.txt";
    std::ofstream( path ) << "previous";
    Text name( path );
    Text error;
    ASSERT_EQ( MStreamOpenFile( &stream, &name, MFILE_ACCESS_TYPE_WRITE_NEW, &error ), SUCCESS );
    EXPECT_EQ( stream.type, STREAM_TYPE_FILE );
    EXPECT_EQ( stream.mode, MFILE_ACCESS_TYPE_WRITE_NEW );
    ASSERT_EQ( MStreamWritePrintf( &stream, &error, "value %d\n", 7 ), SUCCESS );
    ASSERT_EQ( MStreamWriteSpaces( &stream, 3, &error ), SUCCESS );
    ASSERT_EQ( MStreamWriteChar( &stream, '!', &error ), SUCCESS );
    // While the stream is open the target still holds its old contents.
    EXPECT_EQ( TestReadFile( path ), "previous" );
    ASSERT_EQ( MStreamClose( &stream, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( TestReadFile( path ), "value 7\n   !" );
    EXPECT_EQ( stream.type, STREAM_TYPE_CLOSED );

    // A second write to the same name is abandoned with Discard, and the file must keep the text
    // of the previous close.
    ASSERT_EQ( MStreamOpenFile( &stream, &name, MFILE_ACCESS_TYPE_WRITE_NEW, &error ), SUCCESS );
    ASSERT_EQ( MStreamWritePrintf( &stream, &error, "half" ), SUCCESS );
    MStreamDiscard( &stream );
    EXPECT_EQ( TestReadFile( path ), "value 7\n   !" ) << "an abandoned write leaves the old file";
}

// The file holds 6 bytes: the first 4-byte read succeeds, and the second finds only 2 left, still
// returns SUCCESS, and reports the short read through the error text.
TEST_F( StreamTest, FileStreamReadsAndReportsTheEnd ) {
    const std::string path = TestTempDir() + "/in.bin";
    std::ofstream( path, std::ios::binary ) << "abcdef";
    Text name( path );
    Text error;
    ASSERT_EQ( MStreamOpenFile( &stream, &name, MFILE_ACCESS_TYPE_READ, &error ), SUCCESS );
    // Zero-initialised and larger than any read, so a short read leaves defined bytes.
    char buffer[ 8 ] = {};
    ASSERT_EQ( MStreamRead( &stream, buffer, 4, &error ), SUCCESS );
    EXPECT_EQ( std::string( buffer, 4 ), "abcd" );
    EXPECT_EQ( error.str(), "" );
    ASSERT_EQ( MStreamRead( &stream, buffer, 4, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "Unexpected end of file while reading from file '" + path + "'." );
    ASSERT_EQ( MStreamClose( &stream, nullptr ), SUCCESS );
}

// A failed open still returns SUCCESS; the failure shows only as a stream left in
// STREAM_TYPE_CLOSED plus a message in the error text.
TEST_F( StreamTest, FileThatCannotBeOpenedLeavesTheStreamClosed ) {
    struct Case {
        const char *fault;
        uint8_t mode;
        std::string path;
        const char *message;
    };
    const std::string dir = TestTempDir();
    const Case cases[] = {
        { "missing file for reading", MFILE_ACCESS_TYPE_READ, dir + "/missing.bin",
          "Error while opening for reading the existing file '%s'." },
        { "missing folder for writing", MFILE_ACCESS_TYPE_WRITE_NEW, dir + "/none/out.bin",
          "Error while creating / opening for writing the file '%s'." },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        Text name( c.path );
        Text error;
        ASSERT_EQ( MStreamOpenFile( &stream, &name, c.mode, &error ), SUCCESS );
        EXPECT_EQ( stream.type, STREAM_TYPE_CLOSED );
        char expected[ 1024 ];
        // The table's message is a printf format whose %s is filled with the path the case tried
        // to open.
        snprintf( expected, sizeof( expected ), c.message, c.path.c_str() );
        EXPECT_EQ( error.str(), expected );
        // Opening again with a NULL error text must not crash and must still leave the stream
        // closed.
        ASSERT_EQ( MStreamOpenFile( &stream, &name, c.mode, nullptr ), SUCCESS );
        EXPECT_EQ( stream.type, STREAM_TYPE_CLOSED ) << "also without an error text";
    }
}

// The target name is an existing directory; opening and writing succeed because the text is only
// buffered, and the problem appears at close as an error message while the directory stays in
// place.
TEST_F( StreamTest, FailedCloseStillClosesTheStream ) {
    const std::string dir = TestTempDir();
    fs::create_directory( dir + "/folder" );
    Text name( dir + "/folder" );
    Text error;
    ASSERT_EQ( MStreamOpenFile( &stream, &name, MFILE_ACCESS_TYPE_WRITE_NEW, &error ), SUCCESS );
    ASSERT_EQ( MStreamWritePrintf( &stream, &error, "x" ), SUCCESS );
    ASSERT_EQ( MStreamClose( &stream, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "Error while closing the file '" + name.str() + "'." );
    EXPECT_EQ( stream.type, STREAM_TYPE_CLOSED ) << "the next replay save must be able to open it";
    EXPECT_TRUE( fs::is_directory( dir + "/folder" ) );
}

// EXPECT_DEATH runs each statement in a child process, so the parent's stream keeps its state;
// that is why the parent must still close the stream it opened.
TEST_F( StreamTest, MisuseIsFatal ) {
    Sink sink;
    char byte = 0;
    EXPECT_DEATH( MStreamWriteByteArray( &stream, "x", 1, nullptr ), "Unexpected error" ) << "writing to a closed stream";
    EXPECT_DEATH( MStreamRead( &stream, &byte, 1, nullptr ), "Unexpected error" ) << "reading from a closed stream";
    EXPECT_DEATH( MStreamOpenFlushFunction( &stream, nullptr, nullptr ), "Unexpected error" ) << "no flush function";
    // Access mode 2 lies beyond the write mode and must be rejected as misuse.
    EXPECT_DEATH( MStreamOpenFile( &stream, MSTRING_LITERAL( "x" ), 2, nullptr ), "Unexpected error" ) << "mode beyond write";
    ASSERT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
    EXPECT_DEATH( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), "Unexpected error" ) << "opening an open stream";
    EXPECT_DEATH( MStreamRead( &stream, &byte, 1, nullptr ), "Unexpected error" ) << "reading from a flush-function stream";
    ASSERT_EQ( MStreamClose( &stream, nullptr ), SUCCESS );
}

// --- Dumps ---------------------------------------------------------------------

struct Sample {
    // Holds the two members the sample dumper prints, one number and one string.
    int32_t width;
    const char *label;
};

// A stream dumper written the way every record's is: label right-aligned in
// the indentation, the member's own dump at indentation + 4.
int32_t SampleDumpMStream( const void *record, int32_t indentation, MStream *stream, MString *error ) {
    // Each writer runs only if the one before succeeded; the label is right-aligned with %*s to
    // the indentation width, then indentation + 4 blanks precede the value, so with indentation 8
    // the line reads "   width: " followed by 12 blanks and the number.
    const Sample *sample = (const Sample *)record;
    if ( MStreamWriteSpaces( stream, indentation, error ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "(sample)\n" ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "%*s: ", (int)indentation, "width" ) != SUCCESS ||
         MStreamWriteSpaces( stream, indentation + 4, error ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "%d\n", sample->width ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "%*s: ", (int)indentation, "label" ) != SUCCESS ||
         MStreamWriteSpaces( stream, indentation + 4, error ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "%s\n", sample->label ) != SUCCESS ) {
        // The writer that failed is left to fill the error text; the dumper itself adds none.
        return 1;
    }
    return SUCCESS;
}

// Leaves a message in the error text and returns what MStringCopyChars returns, so the wrapper's
// failure output can carry the dumper's own words.
int32_t ComplainingDumpMStream( const void *record, int32_t indentation, MStream *stream, MString *error ) {
    return MStringCopyChars( error, "the sample record is inconsistent" );
}

// Fails without any message, so the only expected context is the wrapper's own function name.
int32_t FailingDumpMStream( const void *record, int32_t indentation, MStream *stream, MString *error ) {
    return 1;
}

TEST_F( StreamTest, DumpWrapperWritesTheDumpToTheFile ) {
    struct Case {
        const char *fault;
        int32_t indentation;
        std::string expected;
    };
    // The expected text, spelled out from the convention itself.
    auto expected = []( int32_t indentation, const char *label_width, const char *label_text ) {
        // pad is the indentation plus 4 blanks that precede each value in the dumper's output.
        const std::string pad( (size_t)indentation + 4, ' ' );
        return std::string( (size_t)indentation, ' ' ) + "(sample)\n" + label_width + ": " + pad + "3\n" +
               label_text + ": " + pad + "ab\n";
    };
    // With indentation 2 the five-character labels exceed the field width, and %*s pads but never
    // truncates, so they appear unpadded and whole.
    const Case cases[] = {
        { "no indentation: labels are not padded", 0, expected( 0, "width", "label" ) },
        { "labels right-aligned in the indentation", 8, expected( 8, "   width", "   label" ) },
        { "a label wider than the indentation is not cut", 2, expected( 2, "width", "label" ) },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        const std::string path = TestTempDir() + "/dump.log";
        Text name( path );
        // LogOpen gives a FILE handle that the wrapper writes the dump into.
        FILE *log = LogOpen( &name );
        ASSERT_NE( log, nullptr );
        const Sample sample = { 3, "ab" };
        EXPECT_EQ( StreamDumpWrapper( SampleDumpMStream, &sample, c.indentation, log ), SUCCESS );
        // The file is read before LogClose, so the text must already be written out when the
        // wrapper returns.
        EXPECT_EQ( TestReadFile( path ), c.expected ) << "the dump is flushed before the wrapper returns";
        LogClose( log );
    }
}

// Each EXPECT_EXIT runs the wrapper in a child that must exit with code 1 and print the matching
// frame text on its standard error.
TEST_F( StreamTest, DumpWrapperEndsTheProcessOnAProblem ) {
    const std::string path = TestTempDir() + "/dump.log";
    Text name( path );
    FILE *log = LogOpen( &name );
    ASSERT_NE( log, nullptr );
    const Sample sample = { 3, "ab" };
    EXPECT_EXIT( StreamDumpWrapper( ComplainingDumpMStream, &sample, 0, log ), ::testing::ExitedWithCode( 1 ),
                 "Expression: the sample record is inconsistent" )
        << "the dumper's problem becomes the message of a frame";
    EXPECT_EXIT( StreamDumpWrapper( FailingDumpMStream, &sample, 0, log ), ::testing::ExitedWithCode( 1 ),
                 "Function: StreamDumpWrapper" );
    LogClose( log );
}

}  // namespace
