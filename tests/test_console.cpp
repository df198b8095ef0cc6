// The console's log, command routing and history, on the CPU: how texts
// become entries and timestamps, the cut of an endless line, the entry's
// record operations, where a dispatched command goes (read on a server-role
// end and in the client's own queue) and the Up and Down keys.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "c_console.h"
#include "c_main.h"
#include "c_vm_client.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "test_client_support.h"
#include "test_support.h"

namespace {

// An entry copied out of the console's ring. Text and timestamp are compared together, so a vector
// comparison checks both.
struct Entry {
    std::string text;
    int32_t timestamp;
    bool operator==( const Entry &other ) const { return text == other.text && timestamp == other.timestamp; }
};

// googletest calls this to print an Entry in failure messages.
void PrintTo( const Entry &entry, std::ostream *out ) {
    *out << "{\"" << entry.text << "\", " << entry.timestamp << "}";
}

// Each test works on the global client. SetUp turns debug off, opens the client log at a temporary
// path that LogText reads back, and creates a client-role connection joined to a ScriptedServer,
// so commands sent to the server can be read back. Tests call Fresh to start each row with an
// empty console.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        app.debug = 0;
        ClientInit( &client );
        ClientFrameDefaults( &client );
        log_path_ = TestTempDir() + "/client.log";
        MString path;
        MStringInit( &path );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &path, log_path_.c_str() ) );
        client.log_file = LogOpen( &path );
        MStringDestroy( &path );
        ASSERT_NE( nullptr, client.log_file );
        ASSERT_EQ( SUCCESS, NetworkCreate( &client.connection, nullptr, ClientInterpretMessage, NETWORK_ROLE_CLIENT,
                                           MUTEX_CLIENT_TRANSPORT_RING ) );
        server_.Join( &client.connection );
    }
    void TearDown() override {
        server_.Leave();
        ClientDestroy( &client );
        app.debug = 0;
    }

    static console_t &Console() { return client.ui_state.console; }
    // Destroying and creating again empties the log, the history and the open-line state. An
    // ASSERT failure here only returns from Fresh.
    static void Fresh() {
        ConsoleDestroy( &Console() );
        ASSERT_EQ( SUCCESS, ConsoleCreate( &Console() ) );
    }
    // Index 0 is the oldest entry, as TheLogKeepsTheNewest150Lines shows. Text is taken by its
    // len, so empty texts and any byte values come through whole.
    static std::vector<Entry> Entries() {
        std::vector<Entry> entries;
        const MCircular *log = &Console().log;
        for ( int32_t i = 0; i < MCircularSize( log ); i++ ) {
            const ConsoleLogEntry *entry = (const ConsoleLogEntry *)MCircularGet( log, i );
            entries.push_back( { std::string( MStringText( &entry->text ), (size_t)entry->text.len ), entry->timestamp } );
        }
        return entries;
    }
    // Wraps ConsoleLog2, which takes its text as an MString, and returns its status unchanged.
    static int32_t Log( const std::string &text, int32_t timestamp ) {
        MString message;
        MStringInit( &message );
        EXPECT_EQ( SUCCESS, MStringAppendCharsN( &message, text.data(), (int32_t)text.size() ) );
        const int32_t result = ConsoleLog2( &message, timestamp );
        MStringDestroy( &message );
        return result;
    }
    static int32_t Dispatch( const std::string &text, bool add_to_history ) {
        MString command;
        MStringInit( &command );
        EXPECT_EQ( SUCCESS, MStringAppendCharsN( &command, text.data(), (int32_t)text.size() ) );
        const int32_t result = DispatchCommand( &command, add_to_history );
        MStringDestroy( &command );
        return result;
    }
    // Command texts that reached the server since the last call.
    std::vector<std::string> ServerCommands() {
        // Lets the server take in what the client sent before the messages are read.
        server_.Pump( 3 );
        std::vector<std::string> texts;
        for ( const ReceivedMessage &message : server_.Received() ) {
            // Each message is a 4-byte little-endian message type, the command text, then one more
            // byte that is not part of the text; hence at least 5 bytes and a text of size minus
            // 5.
            EXPECT_GE( message.bytes.size(), 5u );
            EXPECT_EQ( MArrayUint8LoadLE( message.bytes.data(), 4 ), (uint64_t)CLIENT_MESSAGE_COMMAND );
            texts.emplace_back( (const char *)message.bytes.data() + 4, message.bytes.size() - 5 );
        }
        // Clears what was read, so the next call returns only newer commands.
        server_.Forget();
        return texts;
    }
    // The client's own command queue, where commands beginning with "!" go in place of the server.
    static std::vector<std::string> Queue() {
        std::vector<std::string> texts;
        for ( int32_t i = 0; i < MArraySize( &client.command_queue ); i++ ) {
            const MString *text = &MARRAY_AT( &client.command_queue, MString, i );
            texts.emplace_back( MStringText( text ), (size_t)text->len );
        }
        return texts;
    }
    static std::vector<std::string> History() {
        std::vector<std::string> texts;
        const MCircular *history = &Console().history;
        for ( int32_t i = 0; i < MCircularSize( history ); i++ ) {
            const MString *text = (const MString *)MCircularGet( history, i );
            texts.emplace_back( MStringText( text ), (size_t)text->len );
        }
        return texts;
    }
    // The flush pushes bytes buffered in the log FILE to disk, so the read sees every line written
    // so far.
    std::string LogText() {
        fflush( client.log_file );
        return TestReadFile( log_path_ );
    }

    ScriptedServer server_;
    std::string log_path_;
};

// --- Logging ----------------------------------------------------------------------------------

// One text logged at a frame with its timestamp kind.
struct Step {
    // Stored into client.frame_counter before the text is logged. A timestamp of 0 lets the
    // console pick one; kOnly marks the text as console-only.
    uint64_t frame;
    std::string text;
    int32_t timestamp;
};

TEST_F( ConsoleTest, TextsBecomeEntriesWithTheirTimestamps ) {
    struct Row {
        const char *fault;
        std::vector<Step> steps;
        std::vector<Entry> entries;
        bool complete;
    };
    const int32_t kOnly = TIMESTAMP_CONSOLE_ONLY;
    // An entry's timestamp is the frame of the text that completed it. While its line is still
    // open it reads 1, or 2 for console-only text. For example, a counter of 0x1000003E8 keeps its
    // low half, 0x3E8, which is 1000. A break is not paired across texts: a CR ending one text and
    // an LF starting the next count as two breaks.
    const std::vector<Row> rows = {
        { "an open line shows always until it is completed", { { 1000, "abc", 0 } }, { { "abc", 1 } }, false },
        { "a completed line takes the frame of the text that ends it",
          { { 1000, "abc", 0 }, { 1007, "def\n", 0 } }, { { "abcdef", 1007 } }, true },
        { "the frame number is the counter's low half",
          { { 0x1000003E8ull, "hi\n", 0 } }, { { "hi", 1000 } }, true },
        { "the echo's three pieces make one console-only line",
          { { 1000, "> ", kOnly }, { 1000, "cmd", kOnly }, { 1000, "\n", kOnly } }, { { "> cmd", 2 } }, true },
        { "CR LF, a lone CR and LF all end a line",
          { { 1000, "a\r\nb\rc\n", 0 } }, { { "a", 1000 }, { "b", 1000 }, { "c", 1000 } }, true },
        { "a lone LF is one empty line", { { 1000, "\n", 0 } }, { { "", 1000 } }, true },
        { "two breaks end a line and an empty one", { { 1000, "x\n\n", 0 } }, { { "x", 1000 }, { "", 1000 } }, true },
        { "an empty text changes nothing", { { 1000, "", 0 } }, {}, true },
        { "an empty text leaves an open line open", { { 1000, "ab", 0 }, { 1001, "", 0 } }, { { "ab", 1 } }, false },
        { "an open line takes the first line of a text, the rest new entries",
          { { 1000, "ab", 0 }, { 1003, "cd\nef\n", 0 } }, { { "abcd", 1003 }, { "ef", 1003 } }, true },
        { "a console-only text closes an open line at the current frame",
          { { 1000, "ab", 0 }, { 1005, "q", kOnly } }, { { "ab", 1005 }, { "q", 2 } }, false },
        { "an implicit text leaves an open console-only line as it is",
          { { 1000, "q", kOnly }, { 1005, "ab", 0 } }, { { "q", 2 }, { "ab", 1 } }, false },
        { "a console-only text continues an open console-only line",
          { { 1000, "q", kOnly }, { 1005, "r\n", kOnly } }, { { "qr", 2 } }, true },
        { "a CR at the end of one text and LF at the start of the next are two breaks",
          { { 1000, "a\r", 0 }, { 1000, "\nb\n", 0 } }, { { "a", 1000 }, { "", 1000 }, { "b", 1000 } }, true },
    };
    // Fresh per row, so the entries and last_line_complete reflect this row's steps alone.
    for ( const Row &row : rows ) {
        Fresh();
        for ( const Step &step : row.steps ) {
            client.frame_counter.store( step.frame );
            ASSERT_EQ( SUCCESS, Log( step.text, step.timestamp ) ) << row.fault;
        }
        EXPECT_EQ( Entries(), row.entries ) << row.fault;
        // last_line_complete is 1 exactly when the last text ended with a break.
        EXPECT_EQ( Console().last_line_complete, row.complete ? 1 : 0 ) << row.fault;
    }
}

// --- The copy --------------------------------------------------------------------------------

TEST_F( ConsoleTest, TheCopyGetsEachCompletedEntryWithItsFrame ) {
    struct Row {
        const char *fault;
        std::vector<Step> steps;
        std::string copy;
    };
    const int32_t kOnly = TIMESTAMP_CONSOLE_ONLY;
    // Each completed entry is appended to the copy as its frame, a space, the text and a newline.
    // Unlike the entry's timestamp, the frame here is the whole 64-bit counter: 0x1000003E8 is
    // 4294967296 plus 1000, which is 4294968296. An open line is written only when a break or a
    // console-only text completes it.
    const std::vector<Row> rows = {
        { "a completed line is one copy line, its frame first", { { 41, "Welcome to Veldmoor.\n", 0 } },
          "41 Welcome to Veldmoor.\n" },
        { "an open line waits for its end, and takes the frame of the text that ends it",
          { { 10, "Saving...", 0 }, { 12, " done.\n", 0 } }, "12 Saving... done.\n" },
        { "an open line alone is not copied", { { 10, "open", 0 } }, "" },
        { "every line of a text, empty ones too", { { 7, "a\r\nb\n\n", 0 } }, "7 a\n7 b\n7 \n" },
        { "the frame is the whole counter", { { 0x1000003E8ull, "hi\n", 0 } }, "4294968296 hi\n" },
        { "console-only lines are copied as well",
          { { 5, "> ", kOnly }, { 5, "cmd", kOnly }, { 6, "\n", kOnly } }, "6 > cmd\n" },
        { "an open line that the next text leaves behind is copied then",
          { { 3, "ab", 0 }, { 9, "q\n", kOnly } }, "9 ab\n9 q\n" },
    };
    const std::string path = TestTempDir() + "/console copy.txt";
    for ( const Row &row : rows ) {
        // The file is removed before each row, so it holds that row's lines alone;
        // ConsoleCopyReset then makes the console take the variable's path afresh.
        remove( path.c_str() );
        ASSERT_EQ( 0, setenv( CONSOLE_COPY_VARIABLE, path.c_str(), 1 ) );
        ConsoleCopyReset();
        Fresh();
        for ( const Step &step : row.steps ) {
            client.frame_counter.store( step.frame );
            ASSERT_EQ( SUCCESS, Log( step.text, step.timestamp ) ) << row.fault;
            // Flushed at once: the file holds the lines before the next text.
        }
        EXPECT_EQ( TestReadFile( path ), row.copy ) << row.fault;
    }
    // A second run appends to what the first left.
    ConsoleCopyReset();
    // After the last row the file still holds "9 ab" and "9 q"; the new line is added after them,
    // not in their place.
    client.frame_counter.store( 2 );
    ASSERT_EQ( SUCCESS, Log( "again\n", 0 ) );
    EXPECT_EQ( TestReadFile( path ), "9 ab\n9 q\n2 again\n" );
    ConsoleCopyReset();
    // Unset so that later tests make no copy.
    unsetenv( CONSOLE_COPY_VARIABLE );
}

TEST_F( ConsoleTest, WithoutTheVariableOrWithABadFileTheConsoleGoesOn ) {
    const std::string path = TestTempDir() + "/console copy unset.txt";
    remove( path.c_str() );
    unsetenv( CONSOLE_COPY_VARIABLE );
    ConsoleCopyReset();
    Fresh();
    client.frame_counter.store( 4 );
    ASSERT_EQ( SUCCESS, Log( "plain\n", 0 ) );
    EXPECT_EQ( Entries(), ( std::vector<Entry>{ { "plain", 4 } } ) );
    // fopen returning null shows no copy file was created.
    EXPECT_EQ( nullptr, fopen( path.c_str(), "rb" ) ) << "no copy without the variable";

    // A folder that does not exist: one error line, the log as usual.
    const std::string bad = TestTempDir() + "/no such folder/copy.txt";
    ASSERT_EQ( 0, setenv( CONSOLE_COPY_VARIABLE, bad.c_str(), 1 ) );
    // The path's folder does not exist. Logging must still succeed and fill the ring as usual,
    // with one error line in the client log.
    ConsoleCopyReset();
    Fresh();
    ASSERT_EQ( SUCCESS, Log( "first\nsecond\n", 0 ) );
    EXPECT_EQ( Entries(), ( std::vector<Entry>{ { "first", 4 }, { "second", 4 } } ) );
    const std::string log = LogText();
    const std::string problem = "Console copy: cannot open \"" + bad + "\"";
    const size_t at = log.find( problem );
    EXPECT_NE( std::string::npos, at ) << log;
    // Searching again past the first hit shows the error is written once, even though two lines
    // were logged.
    EXPECT_EQ( std::string::npos, log.find( problem, at + 1 ) ) << "the error line comes once";
    ConsoleCopyReset();
    unsetenv( CONSOLE_COPY_VARIABLE );
}

TEST_F( ConsoleTest, TheLogKeepsTheNewest150Lines ) {
    Fresh();
    client.frame_counter.store( 500 );
    for ( int i = 1; i <= 151; i++ ) {
        ASSERT_EQ( SUCCESS, Log( "line " + std::to_string( i ) + "\n", 0 ) );
    }
    const std::vector<Entry> entries = Entries();
    ASSERT_EQ( entries.size(), 150u );
    EXPECT_EQ( entries.front(), ( Entry{ "line 2", 500 } ) ) << "the first line is gone";
    EXPECT_EQ( entries.back(), ( Entry{ "line 151", 500 } ) );
    EXPECT_EQ( Console().log.storage.nb_elements, 150 ) << "the ring never grows";
}

TEST_F( ConsoleTest, AnEndlessLineIsCutAt65536BytesOnACharacterBoundary ) {
    struct Row {
        const char *fault;
        std::vector<std::string> texts;
        size_t first_size;  // bytes of 'a' the first entry keeps
    };
    // Limit worked for each row: 70,000 bytes keep 65,536. The straddle text is 65,535 bytes plus
    // a two-byte character, 65,537 in all, so that character is dropped whole and 65,535 bytes
    // remain.
    const std::string a70k( 70000, 'a' );
    // 65,535 bytes, then a two-byte character that would straddle the limit.
    const std::string straddle = std::string( 65535, 'a' ) + "\xC3\xA9";
    const std::vector<Row> rows = {
        { "a 70,000-byte open line keeps 65,536 bytes", { a70k }, 65536 },
        { "the cut falls before a character that would pass the limit", { straddle, "z" }, 65535 },
        { "texts after the cut are dropped up to the break, which still closes the line",
          { a70k, "more", "tail\nnext\n" }, 65536 },
        { "one text over the limit is cut too", { a70k + "\n" }, 65536 },
    };
    for ( const Row &row : rows ) {
        Fresh();
        // The client log is read before the row, so only lines the row adds are counted for the
        // cut message.
        const std::string before = LogText();
        client.frame_counter.store( 9 );
        for ( const std::string &text : row.texts ) {
            ASSERT_EQ( SUCCESS, Log( text, 0 ) ) << row.fault;
        }
        const std::vector<Entry> entries = Entries();
        ASSERT_GE( entries.size(), 1u ) << row.fault;
        EXPECT_EQ( entries[ 0 ].text, std::string( row.first_size, 'a' ) ) << row.fault;
        const std::string added = LogText().substr( before.size() );
        size_t count = 0;
        for ( size_t at = added.find( "console line cut at 65536 bytes\n" ); at != std::string::npos;
              at = added.find( "console line cut at 65536 bytes\n", at + 1 ) ) {
            count++;
        }
        EXPECT_EQ( count, 1u ) << row.fault << ": one client-log line per cut line";
    }
    // The third row: the break closed the cut line and the next line is whole.
    Fresh();
    // The third row's first and last texts again. The frame counter is still 9 from the loop, so
    // the break completes the cut line at frame 9, and "next" after it is a whole entry of its
    // own.
    ASSERT_EQ( SUCCESS, Log( a70k, 0 ) );
    ASSERT_EQ( SUCCESS, Log( "tail\nnext\n", 0 ) );
    const std::vector<Entry> entries = Entries();
    ASSERT_EQ( entries.size(), 2u );
    EXPECT_EQ( entries[ 0 ].timestamp, 9 ) << "the cut line is completed by its break";
    EXPECT_EQ( entries[ 1 ], ( Entry{ "next", 9 } ) );
    EXPECT_EQ( Console().last_line_complete, 1 );
}

// --- The entry's record operations ----------------------------------------------------------

TEST_F( ConsoleTest, EntryRecordOperations ) {
    // The entry's record operations, reached through its class-method table the way containers of
    // entries call them.
    const ClassMethods &m = console_log_entry_class_methods;
    ConsoleLogEntry entry;
    m.initializer( &entry );
    entry.timestamp = 0x01020304;
    ASSERT_EQ( SUCCESS, MStringCopyChars( &entry.text, "ab" ) );
    MArray bytes;
    MArrayInit( &bytes );
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( SUCCESS, m.serializer( &entry, &bytes ) );
    // A 4-byte little-endian length of 2, the text "ab", one zero byte, then the timestamp
    // 0x01020304 little-endian: 11 bytes, which is where the cursor ends.
    const std::vector<uint8_t> golden = { 2, 0, 0, 0, 'a', 'b', 0, 4, 3, 2, 1 };
    EXPECT_EQ( std::vector<uint8_t>( (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements ),
               golden );

    ConsoleLogEntry read;
    m.initializer( &read );
    read.timestamp = 77;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, m.deserializer( &read, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( cursor, 11 );
    EXPECT_TRUE( m.comparator( &read, &entry ) );
    read.timestamp = 5;
    EXPECT_FALSE( m.comparator( &read, &entry ) ) << "the timestamp counts";

    // Two bytes short of the timestamp: not valid, timestamp untouched.
    bytes.nb_elements = 9;
    cursor = 0;
    valid = true;
    // Nine bytes end two bytes into the timestamp. The read reports invalid and leaves the
    // timestamp at 5.
    ASSERT_EQ( SUCCESS, m.deserializer( &read, &bytes, &cursor, &valid ) );
    EXPECT_FALSE( valid );
    EXPECT_EQ( read.timestamp, 5 );

    // An empty text is its length alone.
    ConsoleLogEntry empty;
    // An empty text writes its 4-byte length and no zero byte after it, then the timestamp: 8
    // bytes.
    m.initializer( &empty );
    empty.timestamp = 2;
    bytes.nb_elements = 0;
    ASSERT_EQ( SUCCESS, m.serializer( &empty, &bytes ) );
    EXPECT_EQ( std::vector<uint8_t>( (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements ),
               std::vector<uint8_t>( { 0, 0, 0, 0, 2, 0, 0, 0 } ) );
    // Memory size is the struct plus the text's allocated size_max; an empty text adds nothing.
    EXPECT_EQ( m.memory_size( &empty ), (int32_t)sizeof( ConsoleLogEntry ) );
    EXPECT_EQ( m.memory_size( &entry ), (int32_t)sizeof( ConsoleLogEntry ) + entry.text.size_max );

    // Copies entry into empty, text and timestamp alike.
    ASSERT_EQ( SUCCESS, m.copy_operator( &empty, &entry ) );
    EXPECT_TRUE( m.comparator( &empty, &entry ) );
    m.destructor( &entry );
    m.destructor( &read );
    m.destructor( &empty );
    MArrayDestroy( &bytes );
}

// --- Dispatch ---------------------------------------------------------------------------------

TEST_F( ConsoleTest, DispatchRoutesEveryCommand ) {
    struct Row {
        const char *fault;
        std::string command;
        bool enter;
        uint8_t echo;
        std::vector<std::string> history;
        std::string console;
        std::vector<std::string> queued;
        std::vector<std::string> sent;
    };
    // Each row shows how a command is routed. Leading spaces are skipped to find where it goes; a
    // tab is not skipped. A command that reaches the server loses its leading spaces in both the
    // echo and the sent text, but keeps trailing ones. A command starting with "!" after the
    // spaces echoes its raw text and queues everything after the "!". History takes the raw text
    // only when add_to_history is set, and never a command of spaces alone. An echo of 0 logs
    // nothing.
    const std::vector<Row> rows = {
        { "three blanks only echo the prompt", "   ", true, 1, {}, "> \n", {}, {} },
        { "blanks and \"!\" stay in history and echo; the queue gets what follows", "  !foo", true, 1, { "  !foo" },
          ">   !foo\n", { "foo" }, {} },
        { "the blank after \"!\" is the payload's", "! game_new", false, 1, {}, "> ! game_new\n", { " game_new" }, {} },
        { "\"!\" alone queues an empty command", "!", false, 1, {}, "> !\n", { "" }, {} },
        { "trailing blanks reach the server", "go  ", true, 1, { "go  " }, "> go  \n", {}, { "go  " } },
        { "leading blanks are not sent", "  go", false, 1, {}, "> go\n", {}, { "go" } },
        { "a tab is not a blank", "\t!x", false, 1, {}, "> \t!x\n", {}, { "\t!x" } },
        { "echo off logs nothing", "go", false, 0, {}, "", {}, { "go" } },
        { "echo off logs nothing for \"!\" either", "!x", false, 0, {}, "", { "x" }, {} },
        { "a first byte that is not UTF-8 goes to the server", "\xFF" "a", true, 1, { "\xFF" "a" }, "> \xFF" "a\n",
          {}, { "\xFF" "a" } },
    };
    for ( const Row &row : rows ) {
        Fresh();
        client.ui_state.echo = row.echo;
        // Each queued text is destroyed before the size is set to 0, so none is leaked and the row
        // sees only its own commands.
        for ( int32_t i = 0; i < MArraySize( &client.command_queue ); i++ ) {
            MStringDestroy( &MARRAY_AT( &client.command_queue, MString, i ) );
        }
        client.command_queue.nb_elements = 0;
        // Discards messages left from earlier rows.
        ServerCommands();
        ASSERT_EQ( SUCCESS, Dispatch( row.command, row.enter ) ) << row.fault;
        EXPECT_EQ( History(), row.history ) << row.fault;
        EXPECT_EQ( ConsoleText(), row.console ) << row.fault;
        EXPECT_EQ( Queue(), row.queued ) << row.fault;
        EXPECT_EQ( ServerCommands(), row.sent ) << row.fault;
        // Every echo entry is console-only, so it never shows among the active lines.
        for ( const Entry &entry : Entries() ) {
            EXPECT_EQ( entry.timestamp, TIMESTAMP_CONSOLE_ONLY ) << row.fault << ": the echo is console only";
        }
    }
}

// --- History -----------------------------------------------------------------------------------

TEST_F( ConsoleTest, HistoryKeepsTheLast300AndTheKeysBrowseIt ) {
    // Echo is off so that dispatching logs nothing. Commands starting with "!" only reach the
    // client's queue, not the server.
    Fresh();
    client.ui_state.echo = 0;
    console_t &console = Console();

    // Nothing to browse: both keys do nothing.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &console.command_line, "typed" ) );
    console.cursor = 2;
    ASSERT_EQ( SUCCESS, ConsoleKeyUp( &console ) );
    ASSERT_EQ( SUCCESS, ConsoleKeyDown( &console ) );
    EXPECT_STREQ( MStringText( &console.command_line ), "typed" );
    EXPECT_EQ( console.cursor, 2 );
    // history_position is -1 while not browsing. With an empty history neither key touches the
    // line or the cursor.
    EXPECT_EQ( console.history_position, -1 );

    // 301 commands against a capacity of 300: "!c1" is pushed out.
    for ( int i = 1; i <= 301; i++ ) {
        ASSERT_EQ( SUCCESS, Dispatch( "!c" + std::to_string( i ), true ) );
    }
    const std::vector<std::string> history = History();
    ASSERT_EQ( history.size(), 300u );
    EXPECT_EQ( history.front(), "!c2" );
    EXPECT_EQ( history.back(), "!c301" );

    // Down while not browsing does nothing.
    ASSERT_EQ( SUCCESS, ConsoleKeyDown( &console ) );
    EXPECT_STREQ( MStringText( &console.command_line ), "typed" );
    EXPECT_EQ( console.history_position, -1 );

    // Up from -1 goes to the newest, index 299, and puts the cursor after the shown text: 5 for
    // "!c301".
    ASSERT_EQ( SUCCESS, ConsoleKeyUp( &console ) );
    EXPECT_STREQ( MStringText( &console.command_line ), "!c301" ) << "the first Up shows the newest";
    EXPECT_EQ( console.cursor, 5 );
    EXPECT_EQ( console.history_position, 299 );
    ASSERT_EQ( SUCCESS, ConsoleKeyUp( &console ) );
    EXPECT_STREQ( MStringText( &console.command_line ), "!c300" );
    ASSERT_EQ( SUCCESS, ConsoleKeyDown( &console ) );
    EXPECT_STREQ( MStringText( &console.command_line ), "!c301" );
    EXPECT_EQ( console.history_position, 299 );
    ASSERT_EQ( SUCCESS, ConsoleKeyDown( &console ) );
    EXPECT_STREQ( MStringText( &console.command_line ), "" ) << "Down on the newest empties the line";
    EXPECT_EQ( console.cursor, 0 );
    EXPECT_EQ( console.history_position, -1 );

    // 305 presses exceed the 299 steps to the oldest; further presses hold at index 0.
    for ( int i = 0; i < 305; i++ ) {
        ASSERT_EQ( SUCCESS, ConsoleKeyUp( &console ) );
    }
    EXPECT_STREQ( MStringText( &console.command_line ), "!c2" ) << "Up stops at the oldest";
    EXPECT_EQ( console.history_position, 0 );
    EXPECT_EQ( console.cursor, 3 );
}

TEST_F( ConsoleTest, HistoryDumpLogsEveryCommandAsItsOwnActiveLine ) {
    Fresh();
    client.ui_state.echo = 0;
    ASSERT_EQ( SUCCESS, ConsoleHistoryDump() );
    EXPECT_TRUE( Entries().empty() ) << "an empty history logs nothing";
    ASSERT_EQ( SUCCESS, Dispatch( "!a", true ) );
    ASSERT_EQ( SUCCESS, Dispatch( " b ", true ) );
    client.frame_counter.store( 40 );
    // The dump logs each history text as a completed line at the current frame, 40, so each is
    // active, not console-only.
    ASSERT_EQ( SUCCESS, ConsoleHistoryDump() );
    EXPECT_EQ( Entries(), ( std::vector<Entry>{ { "!a", 40 }, { " b ", 40 } } ) );
}

}  // namespace

// --- What the drawing reads ------------------------------------------------------------

namespace {

TEST( ConsoleDrawingRules, AnEntryIsActiveFor180FramesAfterItsFrame ) {
    struct Row {
        const char *name;
        int32_t timestamp;
        uint64_t frame_counter;
        bool active;
    };
    // An entry is active when its timestamp is TIMESTAMP_SHOW_ALWAYS, never when it is
    // TIMESTAMP_CONSOLE_ONLY, and otherwise while the counter's low 32 bits are at least f and
    // below f + 180. Traced for f = 0xFFFFFFF0: f + 180 wraps to 0xA4. A low half of 0xFFFFFFF5 is
    // not below 0xA4, so it is inactive. A low half of 5 is below it, so it is active. A low half
    // of exactly 0xA4 is not, so it is inactive.
    const Row rows[] = {
        { "the frame it was completed", 1000, 1000, true },
        { "its 179th frame after", 1000, 1179, true },
        { "its 180th frame after is gone", 1000, 1180, false },
        { "an open line always shows", TIMESTAMP_SHOW_ALWAYS, 5000000, true },
        { "a console-only line never", TIMESTAMP_CONSOLE_ONLY, 2, false },
        // The low 32 bits of the counter, compared unsigned with f + 180 wrapped.
        { "the counter's high half is not read", 1000, ( 7ull << 32 ) + 1100, true },
        { "a frame number near the wrap", (int32_t)0xFFFFFFF0u, 0xFFFFFFF5ull, false },
        { "the counter past the wrap", (int32_t)0xFFFFFFF0u, 0x100000005ull, true },
        { "the counter past the wrap and 180 frames", (int32_t)0xFFFFFFF0u, 0x1000000A4ull, false },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.active, ConsoleEntryIsActive( row.timestamp, row.frame_counter ) ) << row.name;
    }
}

TEST( ConsoleDrawingRules, AnEntryTakesOneRowPerColumnsBytes ) {
    struct Row {
        int32_t length, columns, rows;
    };
    // An empty entry keeps its row; 2.5 rows of bytes take three.
    const Row rows[] = { { 0, 80, 1 }, { 1, 80, 1 }, { 80, 80, 1 }, { 81, 80, 2 }, { 200, 80, 3 }, { 240, 80, 3 },
                         { 241, 80, 4 }, { 5, 1, 5 }, { 65536, 96, 683 } };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.rows, ConsoleEntryRows( row.length, row.columns ) ) << row.length << " bytes at " << row.columns;
    }
}

}  // namespace
