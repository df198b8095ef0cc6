// Files and folders: opening with each access type, sizes, reads and writes,
// whole-file reads and the replace-at-close write, the fixed-buffer text
// reader, folder creation and the comparison of two files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "cs_error.h"
#include "cs_file_io.h"
#include "cs_file_system.h"
#include "cs_marray.h"
#include "cs_marray_uint8.h"
#include "cs_mfile.h"
#include "cs_threads.h"
#include "sys_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Text = TestText;

// A byte array that frees itself.
struct Bytes {
    // The array is created with 1-byte elements, so nb_elements is a byte count. This is what
    // MArrayUint8ReadFromFile requires.
    MArray a;
    Bytes() {
        MArrayInit( &a );
        MArrayCreate( &a, 1, nullptr );
    }
    ~Bytes() { MArrayDestroy( &a ); }
};

class FileTest : public ::testing::Test {
protected:
    // The core is brought up before each test, and each test gets its own temporary folder so
    // Listing sees only that test's files.
    void SetUp() override {
        TestCoreUp();
        dir = TestTempDir();
    }

    std::string Path( const std::string &name ) const { return dir + "/" + name; }

    // Binary mode with truncation writes the content byte for byte and replaces whatever an
    // earlier case left at the same path.
    static void WriteFile( const std::string &path, const std::string &content ) {
        std::ofstream out( path, std::ios::binary | std::ios::trunc );
        out << content;
    }

    // Names in the folder, to catch temporary files left behind.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for ( const auto &entry : fs::directory_iterator( dir ) ) {
            names.push_back( entry.path().filename().string() );
        }
        // Sorting makes the comparison with a literal vector independent of the order in which the
        // directory is listed.
        std::sort( names.begin(), names.end() );
        return names;
    }

    std::string dir;
};

// Limits every file this process writes to `bytes`, as a full disk would; the
// signal that would otherwise end the process becomes a plain write error.
class FileSizeLimit {
public:
    // Saves the current limit and SIGXFSZ handler, then ignores the signal before lowering only
    // the soft limit. Writing past `bytes` then makes the write call fail instead of killing the
    // test process. The hard limit is kept, so the destructor can raise the soft limit back.
    explicit FileSizeLimit( rlim_t bytes ) {
        getrlimit( RLIMIT_FSIZE, &saved_ );
        previous_handler_ = signal( SIGXFSZ, SIG_IGN );
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit( RLIMIT_FSIZE, &limit );
    }
    // Restores the saved limit and then the previous handler. The test wraps the object in a block
    // so the limit ends before files are read back or rewritten.
    ~FileSizeLimit() {
        setrlimit( RLIMIT_FSIZE, &saved_ );
        signal( SIGXFSZ, previous_handler_ );
    }

private:
    rlimit saved_;
    void ( *previous_handler_ )( int );
};

// --- MFile -----------------------------------------------------------------

TEST_F( FileTest, OpenProblemsGiveTheAccessTypesMessage ) {
    // In every case MFileOpen returns SUCCESS. The failure shows only as an unopened file and an
    // error text built from the access type's message with the name spelled as given. A folder and
    // an empty name fail like missing files do.
    struct Case {
        const char *fault;
        uint8_t access_type;
        std::string name;
        const char *message;
    };
    const std::string missing_folder = Path( "no_such_folder/file.bin" );
    const Case cases[] = {
        { "read of a missing file", MFILE_ACCESS_TYPE_READ, Path( "missing.bin" ),
          "Error while opening for reading the existing file '%s'." },
        { "write into a missing folder", MFILE_ACCESS_TYPE_WRITE_NEW, missing_folder,
          "Error while creating / opening for writing the file '%s'." },
        { "full access to a missing file", MFILE_ACCESS_TYPE_FULL_EXISTING, Path( "missing.bin" ),
          "Error while opening for full access the existing file '%s'." },
        { "full access new in a missing folder", MFILE_ACCESS_TYPE_FULL_NEW, missing_folder,
          "Error while creating / opening for full access the file '%s'." },
        { "a folder opened as a file", MFILE_ACCESS_TYPE_READ, dir,
          "Error while opening for reading the existing file '%s'." },
        { "an empty name for writing", MFILE_ACCESS_TYPE_WRITE_NEW, "",
          "Error while creating / opening for writing the file '%s'." },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        MFile file;
        MFileInit( &file );
        Text name( c.name );
        Text error;
        ASSERT_EQ( MFileOpen( &file, &name, c.access_type, &error ), SUCCESS );
        EXPECT_FALSE( MFileIsOpened( &file ) );
        char expected[ 1024 ];
        // The expected text is formatted the same way, with %s replaced by the case's name. A
        // temporary path fits easily in 1024 bytes.
        snprintf( expected, sizeof( expected ), c.message, c.name.c_str() );
        EXPECT_EQ( error.str(), expected );
        MFileDestroy( &file );
    }
}

// With no error text to fill, the open problem is silently dropped. The caller can still tell it
// failed through MFileIsOpened.
TEST_F( FileTest, OpenProblemWithoutErrorTextIsDroppedButStillNotOpen ) {
    MFile file;
    MFileInit( &file );
    Text name( Path( "missing.bin" ) );
    EXPECT_EQ( MFileOpen( &file, &name, MFILE_ACCESS_TYPE_READ, nullptr ), SUCCESS );
    EXPECT_FALSE( MFileIsOpened( &file ) );
    MFileDestroy( &file );
}

// Worked example: writes of 5, 0, 17 and 1 bytes move the size through 5, 5, 22 and 23. A
// zero-length write is accepted, unlike a zero-length read. Close resets the size to -1, and the
// file on disk holds all 23 bytes.
TEST_F( FileTest, NewWriteOnlyFileSizeFollowsTheWrites ) {
    MFile file;
    MFileInit( &file );
    Text name( Path( "sized.bin" ) );
    Text error;
    ASSERT_EQ( MFileOpen( &file, &name, MFILE_ACCESS_TYPE_WRITE_NEW, &error ), SUCCESS );
    ASSERT_TRUE( MFileIsOpened( &file ) );
    EXPECT_EQ( file.size, 0 );
    const int64_t lengths[] = { 5, 0, 17, 1 };
    int64_t total = 0;
    for ( int64_t length : lengths ) {
        std::string bytes( (size_t)length, 'x' );
        ASSERT_EQ( MFileWrite( &file, bytes.data(), length, &error ), SUCCESS );
        total += length;
        EXPECT_EQ( file.size, total );
    }
    ASSERT_EQ( MFileClose( &file, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( file.size, -1 ) << "close resets the record";
    EXPECT_EQ( TestReadFile( name.str() ), std::string( 23, 'x' ) );
    MFileDestroy( &file );
}

// A read-only open leaves the size at -1 until it is asked for. After 4 bytes are read, 6 remain,
// so asking for 7 reports an unexpected end of file in the text while the call still returns
// SUCCESS.
TEST_F( FileTest, ReadingSizesAndShortReads ) {
    WriteFile( Path( "ten.bin" ), "0123456789" );
    MFile file;
    MFileInit( &file );
    Text name( Path( "ten.bin" ) );
    Text error;
    ASSERT_EQ( MFileOpen( &file, &name, MFILE_ACCESS_TYPE_READ, &error ), SUCCESS );
    EXPECT_EQ( file.size, -1 ) << "unknown until determined";
    ASSERT_EQ( MFileDetermineSize( &file, &error ), SUCCESS );
    EXPECT_EQ( file.size, 10 );
    char buffer[ 16 ] = {};
    ASSERT_EQ( MFileRead( &file, buffer, 4, &error ), SUCCESS );
    EXPECT_EQ( std::string( buffer, 4 ), "0123" ) << "the size query must seek back to the start";
    EXPECT_EQ( error.str(), "" );
    ASSERT_EQ( MFileRead( &file, buffer, 7, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "Unexpected end of file while reading from file '" + name.str() + "'." );
    ASSERT_EQ( MFileClose( &file, nullptr ), SUCCESS );
    MFileDestroy( &file );
}

// 99 is a sentinel. A measured file overwrites it, and a missing file leaves it in place and
// reports through the open message.
TEST_F( FileTest, SizeClosedMeasuresOrReports ) {
    WriteFile( Path( "seven.bin" ), "1234567" );
    int64_t size = 99;
    Text name( Path( "seven.bin" ) );
    Text error;
    ASSERT_EQ( MFileSizeClosed( &name, &size, &error ), SUCCESS );
    EXPECT_EQ( size, 7 );
    EXPECT_EQ( error.str(), "" );

    Text missing( Path( "missing.bin" ) );
    size = 99;
    ASSERT_EQ( MFileSizeClosed( &missing, &size, &error ), SUCCESS );
    EXPECT_EQ( size, 99 ) << "a problem leaves the out value alone";
    EXPECT_EQ( error.str(), "Error while opening for reading the existing file '" + missing.str() + "'." );
}

// Full access to an existing file overwrites from the start without truncating: "XY" over "abcdef"
// leaves "XYcdef".
TEST_F( FileTest, FullExistingReadsAndWritesInPlace ) {
    WriteFile( Path( "rw.bin" ), "abcdef" );
    MFile file;
    MFileInit( &file );
    Text name( Path( "rw.bin" ) );
    Text error;
    ASSERT_EQ( MFileOpen( &file, &name, MFILE_ACCESS_TYPE_FULL_EXISTING, &error ), SUCCESS );
    ASSERT_EQ( MFileWrite( &file, "XY", 2, &error ), SUCCESS );
    ASSERT_EQ( MFileClose( &file, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( TestReadFile( name.str() ), "XYcdef" ) << "full access must not truncate";
    MFileDestroy( &file );
}

// The name is written with backslashes, yet the bytes land at sub/data.bin, so separators are
// converted before the system sees the path. The missing-file message repeats the backslash
// spelling unchanged.
TEST_F( FileTest, BackslashPathsOpenWithSlashesButKeepTheirSpelling ) {
    fs::create_directory( Path( "sub" ) );
    const std::string spelled = dir + "\\sub\\data.bin";
    Text name( spelled );
    Bytes bytes;
    MArrayAppendMany( &bytes.a, "hello", 5 );
    Text error;
    ASSERT_EQ( MFileWriteFull( &name, &bytes.a, 5, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( TestReadFile( Path( "sub/data.bin" ) ), "hello" );

    Text missing( dir + "\\sub\\missing.bin" );
    MFile file;
    MFileInit( &file );
    ASSERT_EQ( MFileOpen( &file, &missing, MFILE_ACCESS_TYPE_READ, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "Error while opening for reading the existing file '" + missing.str() + "'." )
        << "messages show the name as spelled";
    MFileDestroy( &file );
}

// Every misuse dies with the same "Unexpected error" message. Each EXPECT_DEATH runs in a child
// process, so the reader is still open in this process until the real close below. Access type 4
// is out of range for MFileOpen.
TEST_F( FileTest, MisuseIsFatal ) {
    WriteFile( Path( "a.bin" ), "abc" );
    Text name( Path( "a.bin" ) );
    MFile reader;
    MFileInit( &reader );
    ASSERT_EQ( MFileOpen( &reader, &name, MFILE_ACCESS_TYPE_READ, nullptr ), SUCCESS );
    char buffer[ 4 ];
    EXPECT_DEATH( MFileOpen( &reader, &name, MFILE_ACCESS_TYPE_READ, nullptr ), "Unexpected error" ) << "opening an open file";
    EXPECT_DEATH( MFileRead( &reader, buffer, 0, nullptr ), "Unexpected error" ) << "reading 0 bytes";
    EXPECT_DEATH( MFileRead( &reader, nullptr, 1, nullptr ), "Unexpected error" ) << "reading into NULL";
    EXPECT_DEATH( MFileWrite( &reader, "x", 1, nullptr ), "Unexpected error" ) << "writing a read-only file";
    MFileClose( &reader, nullptr );
    EXPECT_DEATH( MFileRead( &reader, buffer, 1, nullptr ), "Unexpected error" ) << "reading without a handle";

    MFile writer;
    MFileInit( &writer );
    Text out( Path( "b.bin" ) );
    ASSERT_EQ( MFileOpen( &writer, &out, MFILE_ACCESS_TYPE_WRITE_NEW, nullptr ), SUCCESS );
    EXPECT_DEATH( MFileRead( &writer, buffer, 1, nullptr ), "Unexpected error" ) << "reading a write-only file";
    EXPECT_DEATH( MFileWrite( &writer, nullptr, 1, nullptr ), "Unexpected error" ) << "writing from NULL";
    EXPECT_DEATH( MFileOpen( &writer, &out, 4, nullptr ), "Unexpected error" ) << "access type out of range";
    MFileDestroy( &writer );
    MFileDestroy( &reader );
}

// --- Whole files -------------------------------------------------------------

TEST_F( FileTest, ReadFullAgainstTheRoomOfTheArray ) {
    // The array's current element count is the room ReadFull may fill, and ReadFull never resizes
    // the array. Worked example: 11 bytes into a room of 10 are refused as "11 > 10", and
    // size_read keeps its 12345 sentinel.
    struct Case {
        const char *fault;
        std::string content;
        int32_t room;
        const char *message;  // NULL: read
    };
    const Case cases[] = {
        { "one byte too many is refused with both sizes", "01234567890", 10, "' file is too large: 11 > 10" },
        { "an exact fit is read", "0123456789", 10, nullptr },
        { "a smaller file is read", "abc", 10, nullptr },
        { "an empty file reads as nothing", "", 10, nullptr },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        WriteFile( Path( "full.bin" ), c.content );
        Text name( Path( "full.bin" ) );
        Bytes buffer;
        // Appending empty elements sets nb_elements to the room, and that count is what ReadFull
        // checks the file size against.
        ASSERT_EQ( MArrayAppendManyEmpty( &buffer.a, c.room ), SUCCESS );
        uint32_t size_read = 12345;
        Text error;
        ASSERT_EQ( MFileReadFull( &name, &buffer.a, &size_read, &error ), SUCCESS );
        EXPECT_EQ( buffer.a.nb_elements, c.room ) << "the array itself is not resized";
        if ( c.message != nullptr ) {
            EXPECT_EQ( error.str(), "'" + name.str() + c.message );
            EXPECT_EQ( size_read, 12345u ) << "no size on a problem";
        } else {
            EXPECT_EQ( error.str(), "" );
            EXPECT_EQ( size_read, c.content.size() );
            EXPECT_EQ( std::string( (const char *)buffer.a.elements, size_read ), c.content );
        }
    }
}

// A missing file leaves size_read at 7 and reports through the reading-open message.
TEST_F( FileTest, ReadFullOfAMissingFileReports ) {
    Text name( Path( "missing.bin" ) );
    Bytes buffer;
    MArrayAppendManyEmpty( &buffer.a, 4 );
    uint32_t size_read = 7;
    Text error;
    ASSERT_EQ( MFileReadFull( &name, &buffer.a, &size_read, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "Error while opening for reading the existing file '" + name.str() + "'." );
    EXPECT_EQ( size_read, 7u );
}

// Each write replaces the whole file: the 2-byte "v2" leaves no tail of the 13-byte first version.
// The listing must hold only the target, so any temporary file is gone after a successful write. A
// count of 0 with an empty array gives an empty file.
TEST_F( FileTest, WriteFullCreatesAndReplacesLeavingNoTemporaryFile ) {
    Text name( Path( "config.json" ) );
    Bytes first;
    MArrayAppendMany( &first.a, "first version", 13 );
    Text error;
    ASSERT_EQ( MFileWriteFull( &name, &first.a, 13, &error ), SUCCESS );
    EXPECT_EQ( TestReadFile( name.str() ), "first version" );

    Bytes second;
    MArrayAppendMany( &second.a, "v2", 2 );
    ASSERT_EQ( MFileWriteFull( &name, &second.a, 2, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( TestReadFile( name.str() ), "v2" ) << "a shorter file must not keep the old tail";
    EXPECT_EQ( Listing(), std::vector<std::string>{ "config.json" } );

    Bytes empty;
    ASSERT_EQ( MFileWriteFull( &name, &empty.a, 0, &error ), SUCCESS );
    EXPECT_EQ( TestReadFile( name.str() ), "" ) << "0 bytes give an empty file";
}

// With a 100-byte cap, 20000 bytes exceed the C runtime's buffer and fail during the write itself.
// 600 bytes stay buffered and fail only when flushed at close. Either way the target keeps its old
// 20 bytes, and no temporary file remains.
TEST_F( FileTest, FailedWriteKeepsTheOldFileWhole ) {
    struct Case {
        const char *fault;
        size_t new_size;       // bytes of the new content
        const char *message;   // the problem reported
    };
    // Beyond the C runtime's buffer the write itself fails; below it the bytes
    // only fail when they are flushed at close.
    const Case cases[] = {
        { "a write that runs out of room", 20000, "Error while writing to file '%s'." },
        { "a flush at close that runs out of room", 600, "Error while closing the file '%s'." },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        const std::string path = Path( "replay.bin" );
        WriteFile( path, "the good old content" );
        Text name( path );
        Bytes bytes;
        // Only the size of the new content matters here, not its byte values.
        ASSERT_EQ( MArrayAppendManyEmpty( &bytes.a, (int32_t)c.new_size ), SUCCESS );
        Text error;
        {
            FileSizeLimit limit( 100 );
            ASSERT_EQ( MFileWriteFull( &name, &bytes.a, (uint32_t)c.new_size, &error ), SUCCESS );
        }
        char expected[ 1024 ];
        snprintf( expected, sizeof( expected ), c.message, path.c_str() );
        EXPECT_EQ( error.str(), expected );
        EXPECT_EQ( TestReadFile( path ), "the good old content" );
        EXPECT_EQ( Listing(), std::vector<std::string>{ "replay.bin" } ) << "the temporary file is removed";
    }
}

// The temporary file is written without trouble; the failure only surfaces at close, when the
// folder stands in the way. The folder and the file inside it are left as they were.
TEST_F( FileTest, WriteOverAFolderFailsAtCloseAndLeavesTheFolder ) {
    fs::create_directory( Path( "taken" ) );
    WriteFile( Path( "taken/inside.txt" ), "x" );
    Text name( Path( "taken" ) );
    Bytes bytes;
    MArrayAppendMany( &bytes.a, "data", 4 );
    Text error;
    ASSERT_EQ( MFileWriteFull( &name, &bytes.a, 4, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "Error while closing the file '" + name.str() + "'." );
    EXPECT_TRUE( fs::is_directory( Path( "taken" ) ) );
    EXPECT_EQ( Listing(), std::vector<std::string>{ "taken" } );
}

// A new-write open writes into a temporary file, so the target keeps its old bytes until close.
// Discard drops the temporary file and leaves the record reusable, which the second open on the
// same MFile relies on. After a successful close the temporary name's storage is released
// (size_max 0).
TEST_F( FileTest, OpenWriteFileLeavesTheOldOneUntilClose ) {
    const std::string path = Path( "events.json" );
    WriteFile( path, "old" );
    Text name( path );
    MFile file;
    MFileInit( &file );
    Text error;
    ASSERT_EQ( MFileOpen( &file, &name, MFILE_ACCESS_TYPE_WRITE_NEW, &error ), SUCCESS );
    ASSERT_EQ( MFileWrite( &file, "new content", 11, &error ), SUCCESS );
    EXPECT_EQ( TestReadFile( path ), "old" ) << "readers see the whole old file while the new one is written";
    MFileDiscard( &file );
    EXPECT_EQ( TestReadFile( path ), "old" ) << "a discarded write changes nothing";
    EXPECT_EQ( Listing(), std::vector<std::string>{ "events.json" } );

    ASSERT_EQ( MFileOpen( &file, &name, MFILE_ACCESS_TYPE_WRITE_NEW, &error ), SUCCESS );
    ASSERT_EQ( MFileWrite( &file, "new content", 11, &error ), SUCCESS );
    ASSERT_EQ( MFileClose( &file, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( TestReadFile( path ), "new content" );
    EXPECT_EQ( file.temp_name.size_max, 0 ) << "owners that free only the name must not leak";
    MFileDestroy( &file );
}

// --- Byte arrays -------------------------------------------------------------

TEST_F( FileTest, ByteArrayTakesTheWholeFileAtExactCapacity ) {
    // Each byte is i * 7 truncated to a char, so values wrap: i = 37 gives 259, stored as 3. A
    // misplaced byte would therefore show up in the memcmp.
    std::string content( 9000, '\0' );
    for ( size_t i = 0; i < content.size(); i++ ) {
        content[ i ] = (char)( i * 7 );
    }
    WriteFile( Path( "blob.bin" ), content );
    Text name( Path( "blob.bin" ) );
    Bytes array;
    Text error;
    ASSERT_EQ( MArrayUint8ReadFromFile( &array.a, &name, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    // The capacity must equal the file size of 9000 with no slack. Reusing the same array for an
    // empty file must bring its count back to 0.
    EXPECT_EQ( array.a.nb_elements, 9000 );
    EXPECT_EQ( array.a.nb_elements_max, 9000 );
    EXPECT_EQ( memcmp( array.a.elements, content.data(), content.size() ), 0 );

    WriteFile( Path( "empty.bin" ), "" );
    Text empty( Path( "empty.bin" ) );
    ASSERT_EQ( MArrayUint8ReadFromFile( &array.a, &empty, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( array.a.nb_elements, 0 ) << "an empty file is an empty array";
}

TEST_F( FileTest, ByteArrayOfAMissingFileStaysAsItWas ) {
    // The array already holds "keep". A failed open must leave those 4 bytes in place rather than
    // empty the array.
    Bytes array;
    MArrayAppendMany( &array.a, "keep", 4 );
    Text name( Path( "missing.bin" ) );
    Text error;
    ASSERT_EQ( MArrayUint8ReadFromFile( &array.a, &name, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "Error while opening for reading the existing file '" + name.str() + "'." );
    EXPECT_EQ( std::string( (const char *)array.a.elements, array.a.nb_elements ), "keep" );
}

TEST_F( FileTest, ByteArrayOfTheWrongElementSizeIsFatal ) {
    WriteFile( Path( "x.bin" ), "abcd" );
    Text name( Path( "x.bin" ) );
    // An array of 4-byte elements is refused as a fatal misuse, even though the file's 4 bytes
    // would fit.
    MArray words;
    MArrayInit( &words );
    MArrayCreate( &words, 4, nullptr );
    EXPECT_DEATH( MArrayUint8ReadFromFile( &words, &name, nullptr ), "Unexpected error" );
    MArrayDestroy( &words );
}

// --- FileIo ------------------------------------------------------------------

TEST_F( FileTest, FileIoReadsUpToItsBufferAndNamesTheReason ) {
    // The same FileIo is reused across cases, so the size is set to a -7 sentinel and the error
    // text is emptied before each read. The file is removed first so the -1 case really has no
    // file. FILE_IO_BUFFER_SIZE bytes are accepted and one more is refused, and file_name is
    // recorded even when the read fails.
    struct Case {
        const char *fault;
        int64_t length;  // -1: no file
        const char *reason;  // NULL: read
    };
    const Case cases[] = {
        { "a file of exactly the buffer size is accepted", FILE_IO_BUFFER_SIZE, nullptr },
        { "one byte more is too big", FILE_IO_BUFFER_SIZE + 1, "file too big" },
        { "a missing file cannot be opened", -1, "failed to open file" },
        { "a small file is read", 3, nullptr },
        { "an empty file is read as nothing", 0, nullptr },
    };
    FileIo io;
    ASSERT_EQ( FileIoCreate( &io ), SUCCESS );
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        const std::string path = Path( "source.sigil" );
        fs::remove( path );
        std::string content;
        if ( c.length >= 0 ) {
            content.assign( (size_t)c.length, 'q' );
            WriteFile( path, content );
        }
        io.size = -7;
        MStringEmpty( &io.error_message );
        Text name( path );
        ASSERT_EQ( FileIoRead( &io, &name ), SUCCESS );
        EXPECT_EQ( std::string( MStringText( &io.file_name ) ), path );
        if ( c.reason != nullptr ) {
            EXPECT_EQ( std::string( MStringText( &io.error_message ) ), "'" + path + "': " + c.reason );
            EXPECT_EQ( io.size, -7 ) << "a problem leaves the size as it was";
        } else {
            EXPECT_TRUE( MStringIsEmpty( &io.error_message ) );
            EXPECT_EQ( io.size, (int32_t)c.length );
            EXPECT_EQ( memcmp( io.data, content.data(), content.size() ), 0 );
        }
    }
    FileIoDestroy( &io );
    // Destroy frees the buffer and sets the data pointer to null.
    EXPECT_EQ( io.data, nullptr );
}

// --- Folders -----------------------------------------------------------------

TEST_F( FileTest, FolderCreationAndItsProblems ) {
    // Every case returns SUCCESS and reports only through the text; an empty expected message
    // means no text at all. A path going through a plain file is reported as a missing parent. The
    // 300-character name gets the generic message with the platform's code.
    WriteFile( Path( "plain.txt" ), "x" );
    fs::create_directory( Path( "existing" ) );
    struct Case {
        const char *fault;
        std::string path;
        std::string message;  // empty: success without a message
        bool folder_after;
    };
    const std::string long_name( 300, 'n' );  // past the system's limit for one name
    const Case cases[] = {
        { "a new folder is created", Path( "fresh" ), "", true },
        { "an existing folder is accepted", Path( "existing" ), "", true },
        { "a plain file is not a folder", Path( "plain.txt" ), "'%s' already exists and it is not a directory",
          false },
        { "a missing parent is named", Path( "no/such/parent" ), "parent directory for '%s' could not be found",
          false },
        { "a file on the way counts as a missing parent", Path( "plain.txt/sub" ),
          "parent directory for '%s' could not be found", false },
        { "other refusals carry the platform's code", Path( long_name ),
          "could not create '%s' directory (error 36)", false },
        { "a backslash path is created as spelled", dir + "\\bs_folder", "", true },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        Text path( c.path );
        Text error;
        ASSERT_EQ( FileSystemCreateOrCheckDirectory( &path, &error ), SUCCESS );
        char expected[ 2048 ];
        snprintf( expected, sizeof( expected ), c.message.c_str(), c.path.c_str() );
        EXPECT_EQ( error.str(), expected );
        // Backslashes are turned into slashes to find where the folder was really made. The
        // error_code overload makes a missing path read as "not a folder" instead of throwing.
        std::string system_path = c.path;
        std::replace( system_path.begin(), system_path.end(), '\\', '/' );
        std::error_code ignored;
        EXPECT_EQ( fs::is_directory( system_path, ignored ), c.folder_after );
    }
}

// --- Comparison --------------------------------------------------------------

TEST_F( FileTest, ComparisonFindsEveryDifference ) {
    // The cases imply 8192-byte blocks. 16384 is two whole blocks. 8193 is one block plus a 1-byte
    // remainder, so flipping byte 8192 changes that remainder's only byte. In the 20000-byte case,
    // byte 9000 lies in the second block (8192 to 16383). Each result starts as the opposite of
    // the expected value, so the call must actually write it.
    struct Case {
        const char *fault;
        size_t size_a;
        size_t size_b;
        int64_t flip;  // byte of b changed; -1 none
        bool identical;
    };
    const Case cases[] = {
        { "two empty files are identical", 0, 0, -1, true },
        { "equal files over two whole blocks", 16384, 16384, -1, true },
        { "a difference in the last byte of the remainder", 8193, 8193, 8192, false },
        { "a difference in the first byte", 100, 100, 0, false },
        { "a difference in the second block", 20000, 20000, 9000, false },
        { "different sizes", 100, 101, -1, false },
        { "equal remainder-only files", 10, 10, -1, true },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.fault );
        std::string a( c.size_a, '\0' );
        for ( size_t i = 0; i < a.size(); i++ ) {
            a[ i ] = (char)( i % 251 );
        }
        std::string b = a;
        // Growing b pads it with 'z', which gives the different-sizes case its one extra byte.
        b.resize( c.size_b, 'z' );
        if ( c.flip >= 0 ) {
            // XOR with 0x40 always changes the byte, whatever its value.
            b[ (size_t)c.flip ] ^= 0x40;
        }
        WriteFile( Path( "a.bin" ), a );
        WriteFile( Path( "b.bin" ), b );
        Text name_a( Path( "a.bin" ) );
        Text name_b( Path( "b.bin" ) );
        bool identical = !c.identical;
        Text error;
        ASSERT_EQ( FileSystemCompareTwoFiles( &name_a, &name_b, &identical, &error ), SUCCESS );
        EXPECT_EQ( error.str(), "" );
        EXPECT_EQ( identical, c.identical );
    }
}

TEST_F( FileTest, ComparisonWithAMissingFileReports ) {
    WriteFile( Path( "a.bin" ), "abc" );
    Text name_a( Path( "a.bin" ) );
    Text name_b( Path( "missing.bin" ) );
    // The flag starts true and must stay true when the second file cannot be opened.
    bool identical = true;
    Text error;
    ASSERT_EQ( FileSystemCompareTwoFiles( &name_a, &name_b, &identical, &error ), SUCCESS );
    EXPECT_EQ( error.str(), "Error while opening for reading the existing file '" + name_b.str() + "'." );
    EXPECT_TRUE( identical ) << "a problem leaves the out value alone";
}

// --- What stands where a file should be ---------------------------------------

// A pipe blocks an ordinary open until someone writes to it (or reads from
// it); a game started over one would hang before its window.
TEST_F( FileTest, NonRegularFilesAreRefusedWithoutBlocking ) {
    // A named pipe with no other end would block an ordinary open. Each case must come back
    // unopened with the usual access-type message instead of hanging.
    ASSERT_EQ( mkfifo( Path( "pipe" ).c_str(), 0644 ), 0 );
    fs::create_directory( Path( "folder" ) );
    struct Case {
        const char *fault;
        const char *name;
        uint8_t access_type;
        const char *expected;
    } cases[] = {
        { "a pipe read", "pipe", MFILE_ACCESS_TYPE_READ, "Error while opening for reading the existing file '%s'." },
        { "a pipe opened for full access", "pipe", MFILE_ACCESS_TYPE_FULL_EXISTING,
          "Error while opening for full access the existing file '%s'." },
        { "a pipe truncated for full access", "pipe", MFILE_ACCESS_TYPE_FULL_NEW,
          "Error while creating / opening for full access the file '%s'." },
        { "a folder read", "folder", MFILE_ACCESS_TYPE_READ,
          "Error while opening for reading the existing file '%s'." },
    };
    for ( const Case &c : cases ) {
        MFile file;
        MFileInit( &file );
        Text name( Path( c.name ) );
        Text error;
        ASSERT_EQ( MFileOpen( &file, &name.s, c.access_type, &error.s ), SUCCESS ) << c.fault;
        EXPECT_FALSE( MFileIsOpened( &file ) ) << c.fault << " was opened";
        std::string expected = c.expected;
        // Only the first %s is replaced, with the full path of the case's name.
        expected.replace( expected.find( "%s" ), 2, Path( c.name ) );
        EXPECT_EQ( error.str(), expected ) << c.fault;
        MFileDestroy( &file );
    }
    // The open of a log: a pipe without a reader must not block either.
    errno = 0;
    // errno is cleared first so the check below proves this open set it.
    EXPECT_EQ( SysFileOpen( Path( "pipe" ).c_str(), "wb" ), nullptr ) << "a pipe opened as a log";
    EXPECT_NE( errno, 0 );
    EXPECT_EQ( SysFileOpen( Path( "folder" ).c_str(), "rb" ), nullptr );
    EXPECT_EQ( errno, EISDIR );
    // And a plain file still opens in every mode, its bytes as they were.
    WriteFile( Path( "plain" ), "bytes" );
    // A plain file opens in both the read mode and the read-write mode. "ab" is refused, so
    // SysFileOpen accepts only some modes.
    for ( const char *mode : { "rb", "r+b" } ) {
        FILE *file = SysFileOpen( Path( "plain" ).c_str(), mode );
        ASSERT_NE( file, nullptr ) << mode;
        char buffer[ 8 ] = {};
        EXPECT_EQ( SysFileRead( file, buffer, 5 ), 5u ) << mode;
        EXPECT_STREQ( buffer, "bytes" ) << mode;
        SysFileClose( file );
    }
    EXPECT_EQ( SysFileOpen( Path( "plain" ).c_str(), "ab" ), nullptr ) << "a mode the game never uses";
}

// A name counts as temporary only if it has something before ".tmp-", then digits, a dash and
// digits, and nothing after them. When the marker appears twice, only the last one counts, so
// "a.tmp-1-2.tmp-3-4" is temporary. A null name is not temporary.
TEST( TemporaryFileTest, NamesOfKilledWrites ) {
    struct Case {
        const char *name;
        bool temporary;
        const char *fault;
    } cases[] = {
        { "event-0000000001.json.tmp-4242-0", true, "an analytics event's temporary file kept" },
        { "a.tmp-1-2", true, "the shortest temporary name kept" },
        { "a.tmp-1-2.tmp-3-4", true, "a temporary file of a temporary-looking name kept" },
        { "a.tmp-1-2.txt", false, "a name that goes on after the number removed" },
        { "a.tmp-1-", false, "a name without its number removed" },
        { "a.tmp--2", false, "a name without its process tag removed" },
        { "a.tmp-x-2", false, "a tag that is not a number removed" },
        { "a.tmp-1-2x", false, "a number that is not one removed" },
        { ".tmp-1-2", false, "a name with nothing before the marker removed" },
        { "a.tmp1-2", false, "a name without the marker's dash removed" },
        { "notes.tmp", false, "a file merely ending in .tmp removed" },
        { "", false, "the empty name removed" },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( MFileIsTemporaryName( c.name ), c.temporary ) << c.fault << ": " << c.name;
    }
    EXPECT_FALSE( MFileIsTemporaryName( nullptr ) );
}

TEST_F( FileTest, StaleTemporaryFilesGoOthersStay ) {
    // What a write leaves when it is killed before its rename: made the way
    // the writer makes it, then abandoned.
    MFile file;
    MFileInit( &file );
    Text name( Path( "settings.json" ) );
    Text error;
    // The write is opened the normal way, so the temporary file gets the writer's own naming.
    ASSERT_EQ( MFileOpen( &file, &name.s, MFILE_ACCESS_TYPE_WRITE_NEW, &error.s ), SUCCESS );
    ASSERT_TRUE( MFileIsOpened( &file ) ) << error.str();
    // The name is copied now because MFileDestroy below releases it.
    const std::string left_behind = MStringText( &file.temp_name );
    // Closing the handle directly and then nulling it leaves the temporary file on disk with no
    // rename or removal, as if the process had been killed.
    ASSERT_EQ( SysFileClose( file.handle ), 0 );
    file.handle = nullptr;  // killed here: no rename, no removal
    MFileDestroy( &file );
    ASSERT_TRUE( fs::exists( left_behind ) );

    WriteFile( Path( "settings.json" ), "the last good settings" );
    WriteFile( Path( "b.tmp-7-7" ), "x" );
    WriteFile( Path( "keep.tmp-7" ), "mine" );
    fs::create_directory( Path( "sub" ) );
    WriteFile( Path( "sub/c.tmp-1-1" ), "x" );

    // Worked example: two files are removed, the abandoned temporary and b.tmp-7-7. keep.tmp-7
    // lacks the second number and stays. The file in sub/ also stays, so only the folder's own
    // entries are swept. settings.json keeps the content written after the abandoned write.
    int32_t removed = -1;
    Text folder( dir );
    ASSERT_EQ( MFileRemoveStaleTemporaries( &folder.s, &removed, &error.s ), SUCCESS );
    EXPECT_EQ( removed, 2 );
    EXPECT_TRUE( error.str().empty() ) << error.str();
    EXPECT_EQ( Listing(), std::vector<std::string>( { "keep.tmp-7", "settings.json", "sub" } ) );
    EXPECT_EQ( TestReadFile( Path( "settings.json" ) ), "the last good settings" );
    EXPECT_TRUE( fs::exists( Path( "sub/c.tmp-1-1" ) ) ) << "the sweep went into a sub-folder";

    // A folder that cannot be read holds nothing to remove.
    Text missing( Path( "missing" ) );
    // A folder that does not exist sets the count to 0 and writes no error text.
    ASSERT_EQ( MFileRemoveStaleTemporaries( &missing.s, &removed, &error.s ), SUCCESS );
    EXPECT_EQ( removed, 0 );
    EXPECT_TRUE( error.str().empty() ) << error.str();
}

}  // namespace
