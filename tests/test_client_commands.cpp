// The client's own commands: the queue and its passes, one-shot scripts on
// pooled threads, what the console shows for compile and run problems, the
// thirteen properties, waits, the log line, refused menu sends and the mesh
// builder's copies of the mipmap bounds. The script host alone, with the
// shipped client library and a log of its own; no window.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "c_console.h"
#include "c_main.h"
#include "c_ui_state.h"
#include "c_vm_client.h"
#include "cs_log.h"
#include "cs_mpool.h"
#include "cs_process.h"
#include "cs_ms_parser.h"
#include "cs_ms_symbol_table.h"
#include "test_ms_scripts.h"
#include "test_support.h"

namespace {

// Each test gets a client with its own log file, the client instruction set, a script host and the
// shipped library loaded. library_words_ records how long the parser's byte code is right after
// that load, so a test can check that a one-shot script, whether it ran, failed to compile or was
// stopped, left no words behind.
class ClientCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scripts::ToolchainUp();
        app.debug = 0;
        ClientInit( &client );
        // The log lives in the test's temporary folder; LogText reads this same path back.
        log_path_ = TestTempDir() + "/client.log";
        MString path;
        MStringInit( &path );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &path, log_path_.c_str() ) );
        // LogOpen gives null when it cannot open the file, and the ASSERT_NE below then stops the
        // setup.
        client.log_file = LogOpen( &path );
        MStringDestroy( &path );
        ASSERT_NE( nullptr, client.log_file );
        ASSERT_EQ( SUCCESS, ClientCreateInstructionSet( &client ) );
        ASSERT_EQ( SUCCESS, ClientScriptHostCreate( &client ) );
        MString error;
        MStringInit( &error );
        ASSERT_EQ( SUCCESS, ClientVmLoad( &client, &error ) );
        EXPECT_STREQ( "", MStringText( &error ) ) << "the shipped client library";
        MStringDestroy( &error );
        // The baseline for the byte-code checks: after any command the count must be back at this
        // value.
        library_words_ = client.parser.byte_code.nb_elements;
    }
    void TearDown() override {
        ClientDestroy( &client );
        // SetUp set app.debug to 0 as well, so a test that changes it does not carry the change
        // into the next test.
        app.debug = 0;
    }

    // Static void because it uses ASSERT_EQ, and gtest's fatal assertions can only return from a
    // function returning void.
    static void Queue( const char *text ) {
        MString command;
        MStringInit( &command );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &command, text ) );
        ASSERT_EQ( SUCCESS, ClientCommandQueueAppend( &command ) );
        MStringDestroy( &command );
    }
    // Runs one command; what the console gained.
    static std::string Run( const char *text ) {
        // Returns only what this command added to the console: the text from before is cut off the
        // front. That only works while the console grows and is not cleared during the command.
        const std::string before = ConsoleText();
        MString command;
        MStringInit( &command );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &command, text ) );
        // EXPECT rather than ASSERT here, because this helper returns a string and fatal
        // assertions need a void return.
        EXPECT_EQ( SUCCESS, ClientSingleCommand( &command ) ) << text;
        MStringDestroy( &command );
        // After every command, whether it succeeded, failed or was aborted, no thread may stay
        // listed and no pooled context may stay taken.
        EXPECT_EQ( 0, MArraySize( &client.active_threads ) ) << text << ": a thread stayed listed";
        EXPECT_EQ( 0, client.thread_contexts.total_count ) << text << ": a context stayed taken";
        return ConsoleText().substr( before.size() );
    }
    // Runs one pass of the command queue and returns what that pass printed.
    static std::string Pass() {
        const std::string before = ConsoleText();
        EXPECT_EQ( SUCCESS, ClientCommandQueueExecute() );
        return ConsoleText().substr( before.size() );
    }
    // The flush comes first so lines still buffered in client.log_file reach the disk before the
    // ifstream reads the file.
    std::string LogText() {
        fflush( client.log_file );
        std::ifstream in( log_path_ );
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // How many texts are still waiting in the queue.
    static int32_t Queued() { return MArraySize( &client.command_queue ); }

    std::string log_path_;
    int32_t library_words_ = 0;
};

// --- The queue ---------------------------------------------------------------------------

TEST_F( ClientCommandsTest, APassRunsEveryTextQueuedBeforeOrDuringItUpToAnEmptyOne ) {
    // Two texts, in order, in one pass.
    Queue( "console line( \"first\" )" );
    Queue( "console line( \"second\" )" );
    // Each console line call ends its text with a newline, so two commands give two lines, in the
    // order they were queued.
    EXPECT_EQ( "first\nsecond\n", Pass() );
    EXPECT_EQ( 0, Queued() );

    // A command that queues another: the menu road ("!" removed) joins the
    // queue, and the same pass runs it.
    Queue( "console line( \"outer\" )" );
    MString bang;
    MStringInit( &bang );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &bang, "!console line( \"inner\" )" ) );
    ASSERT_EQ( SUCCESS, DispatchCommand( &bang, true ) );
    MStringDestroy( &bang );
    // The outer text was queued before the inner one, and one pass prints both in that order.
    EXPECT_EQ( "outer\ninner\n", Pass() );

    // An empty text ends the pass; what stands behind it runs in the next.
    Queue( "console line( \"before\" )" );
    Queue( "" );
    Queue( "console line( \"after\" )" );
    EXPECT_EQ( "before\n", Pass() );
    // The empty text was taken and ended the pass, so only "after" is left.
    EXPECT_EQ( 1, Queued() );
    EXPECT_EQ( "after\n", Pass() );
    EXPECT_EQ( 0, Queued() );
    // An empty queue: one empty fetch, nothing runs.
    EXPECT_EQ( "", Pass() );
}

// --- Running a command -------------------------------------------------------------------

TEST_F( ClientCommandsTest, ACompileErrorRunsNothingAndTheNextCommandRuns ) {
    // The missing closing parenthesis makes this a compile error.
    Queue( "console line( \"unclosed\"" );
    Queue( "console line( \"next\" )" );
    const std::string shown = Pass();
    // The compiler's own message, then ".\n", then the next command's line.
    ASSERT_GE( shown.size(), std::string( ".\nnext\n" ).size() + 1 ) << shown;
    EXPECT_EQ( ".\nnext\n", shown.substr( shown.size() - 7 ) ) << shown;
    // "unclosed" followed by a newline would only appear if the broken command had run and
    // printed.
    EXPECT_EQ( std::string::npos, shown.find( "unclosed\n" ) ) << "the broken command ran: " << shown;
    // The failed compile must leave the parser's byte code at the library's length.
    EXPECT_EQ( library_words_, client.parser.byte_code.nb_elements ) << "the parser was not restored";
}

TEST_F( ClientCommandsTest, AnEndlessLoopStopsAtItsBudgetAndGivesEverythingBack ) {
    // The label jumps back to itself forever, so only the run budget can end it.
    const std::string shown = Run( "again > go to label( again )" );
    // The first line is the timeout message; the second starts with "C." and digits, then names
    // the one-shot script interactivetmp.
    EXPECT_TRUE( std::regex_match(
        shown, std::regex( "The spell was running for too long, it failed\\.\nC\\.[0-9]+ : interactivetmp\n" ) ) )
        << shown;
    EXPECT_EQ( library_words_, client.parser.byte_code.nb_elements ) << "the one-shot script stayed";
    // The context went back: the pool still has its one sub-pool.
    EXPECT_EQ( 1, MArraySize( &client.thread_contexts.subpools ) );
    // And the client runs on.
    EXPECT_EQ( "ok\n", Run( "console line( \"ok\" )" ) );
}

// --- Properties --------------------------------------------------------------------------

TEST_F( ClientCommandsTest, ThePropertiesByExactName ) {
    // A value read is written on to another property, where the test reads it.
    client.daytime = 0.25f;
    // Each case holds a command and the exact console text it must give; an empty text means it
    // ran without a message.
    const struct {
        const char *command;
        const char *shown;
    } cases[] = {
        { "got : float = 0.0; property_getf( \"daytime\", got ); property_setf( \"fog 2\", got )", "" },
        { "got : float = 0.0; property_getf( \"Daytime\", got )",
          "Error in 'property_getf': property 'Daytime' does not exist.\nSpell stopped.\n" },
        { "got : float = 0.0; property_getf( \"fog  1\", got )",
          "Error in 'property_getf': property 'fog  1' does not exist.\nSpell stopped.\n" },
        { "property_seti( \"video_fullscreen\", 1 )", "" },
        { "property_setb( \"video_fullscreen\", yes )",
          "Error in 'property_setb': invalid type 'bool' for property 'video_fullscreen', expected: 'int32'.\n"
          "Spell stopped.\n" },
    };
    // Going through Run means every case also checks that threads and contexts were given back.
    for ( const auto &c : cases ) {
        EXPECT_EQ( c.shown, Run( c.command ) ) << c.command;
    }
    // Property names must match exactly: "Daytime" and "fog  1" with two spaces are both refused,
    // as the cases above show.
    EXPECT_EQ( 0.25f, client.fog_2 ) << "\"daytime\" was not read";
    EXPECT_EQ( 1, client.video_fullscreen );

    // "age": the frame counter's low half, read and written.
    client.frame_counter = 0x100000005ull;
    // 0x100000005 has 5 in its low 32 bits, so reading "age" gives 5, and that 5 is written into
    // video_mode_index.
    EXPECT_EQ( "", Run( "got : number = 0; property_geti( \"age\", got ); property_seti( \"video_mode_index\", got )" ) );
    EXPECT_EQ( 5, client.video_mode_index );
    EXPECT_EQ( 0x100000005ull, client.frame_counter.load() ) << "a read changed the counter";
    EXPECT_EQ( "", Run( "property_seti( \"age\", 7 )" ) );
    // Writing 7 replaces only the low half: 0x100000005 becomes 0x100000007, and the high 1 stays.
    EXPECT_EQ( 0x100000007ull, client.frame_counter.load() );

    // "show_time" is the switch the overlay reads.
    client.ui_state.show_time = 1;
    EXPECT_EQ( "", Run( "property_setb( \"show_time\", no )" ) );
    EXPECT_EQ( 0, client.ui_state.show_time ) << "a script turns the time line off";
    EXPECT_EQ( "", Run( "property_setb( \"show_time\", yes )" ) );
    EXPECT_EQ( 1, client.ui_state.show_time );
}

TEST_F( ClientCommandsTest, TheLookupTableAndItsDefaults ) {
    // A second client, apart from the global one, used only to read what ClientInit sets.
    std::unique_ptr<client_t> owned( new client_t );
    client_t &fresh = *owned;
    ClientInit( &fresh );
    EXPECT_EQ( 0.0f, fresh.daytime );
    EXPECT_TRUE( fresh.daytime_auto );
    EXPECT_EQ( 0.0f, fresh.saturation );
    EXPECT_EQ( -1, fresh.video_fullscreen );
    EXPECT_EQ( -1, fresh.video_mode_index );
    EXPECT_EQ( -1, fresh.video_frequency_index );
    EXPECT_EQ( 1, fresh.ui_state.show_time ) << "the time line shows from the start";
    EXPECT_EQ( 0, fresh.feedback_text.len );
    EXPECT_EQ( 24.0f, fresh.fog_1 );
    EXPECT_EQ( 32.0f, fresh.fog_2 );
    EXPECT_EQ( 0, fresh.mipmap_min );
    EXPECT_EQ( 6, fresh.mipmap_max );
    // This runs before owned frees the memory at the end of the scope.
    ClientDestroy( &fresh );

    // Each row gives a name, the type code the lookup must report and the field of the global
    // client it must point at. The codes are 3 for the floats, 1 for the integers, 5 for the
    // switches and 4 for feedback_text. An unknown name gives -1 and null.
    const struct {
        const char *name;
        int32_t type;
        void *address;
    } rows[] = {
        { "daytime", 3, &client.daytime },
        { "daytime_auto", 5, &client.daytime_auto },
        { "saturation", 3, &client.saturation },
        { "video_fullscreen", 1, &client.video_fullscreen },
        { "video_mode_index", 1, &client.video_mode_index },
        { "video_frequency_index", 1, &client.video_frequency_index },
        { "show_time", 5, &client.ui_state.show_time },
        { "feedback_text", 4, &client.feedback_text },
        { "fog 1", 3, &client.fog_1 },
        { "fog 2", 3, &client.fog_2 },
        { "mipmap min", 1, &client.mipmap_min },
        { "mipmap max", 1, &client.mipmap_max },
        { "age", 1, &client.age },
        { "", -1, nullptr },
        { "fog", -1, nullptr },
        { "fog 1 ", -1, nullptr },
        { "AGE", -1, nullptr },
    };
    for ( const auto &r : rows ) {
        MString name;
        MStringInit( &name );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &name, r.name ) );
        // Both outputs start as values no lookup would give, so a lookup that writes nothing fails
        // the check.
        void *address = &name;
        int32_t type = 99;
        VmPropertyGetPointerClient( nullptr, &name, &address, &type );
        EXPECT_EQ( r.type, type ) << "'" << r.name << "'";
        EXPECT_EQ( r.address, address ) << "'" << r.name << "'";
        MStringDestroy( &name );
    }
}

// --- Waits, the log, menus, the pool and the worker's copies -----------------------------

TEST_F( ClientCommandsTest, WaitsGoOnAtOnceOrAreAbortedWithTheirText ) {
    // A wait of 2.5 seconds and a wait of zero ticks both let a client command carry on at once.
    EXPECT_EQ( "done\n", Run( "wait( 2.5 ); console line( \"done\" )" ) );
    EXPECT_EQ( "done\n", Run( "wait ticks( 0 ); console line( \"done\" )" ) );
    const struct {
        const char *command;
    } waiting[] = { { "yield; console line( \"never\" )" }, { "wait ticks( 1 ); console line( \"never\" )" } };
    for ( const auto &w : waiting ) {
        EXPECT_EQ( "Client commands can not wait.\n", Run( w.command ) ) << w.command;
        EXPECT_EQ( library_words_, client.parser.byte_code.nb_elements ) << w.command << ": its script stayed";
    }
}

TEST_F( ClientCommandsTest, NineContextsTakenAddASecondSubpool ) {
    vm_thread_context_base_t *taken[ 9 ] = {};
    // The first eight contexts all come from the pool's single sub-pool.
    for ( int32_t i = 0; i < 8; i++ ) {
        ASSERT_EQ( SUCCESS, ClientStartThread( library_words_ - 1, &taken[ i ] ) );
        EXPECT_EQ( THREAD_RUNNING, taken[ i ]->state );
    }
    EXPECT_EQ( 1, MArraySize( &client.thread_contexts.subpools ) );
    ASSERT_EQ( SUCCESS, ClientStartThread( library_words_ - 1, &taken[ 8 ] ) );
    EXPECT_EQ( 2, MArraySize( &client.thread_contexts.subpools ) );
    EXPECT_EQ( 9, MArraySize( &client.active_threads ) );
    // Each context is detached from the client's thread list, reset and given back to the pool.
    for ( vm_thread_context_base_t *thread : taken ) {
        ASSERT_EQ( SUCCESS, DetachOneThreadClient( thread, nullptr ) );
        vm_thread_context_base_tInitScalar( thread );
        MPoolFree( &client.thread_contexts, thread );
    }
    EXPECT_EQ( 0, MArraySize( &client.active_threads ) );
}

TEST_F( ClientCommandsTest, MsglogWritesTheFrameAndTheText ) {
    // The log writes the frame number right-aligned in six characters: 42 comes out as four spaces
    // and then 42.
    client.frame_counter = 42;
    // message text sets the text and msglog writes it to the log; the console gets nothing.
    EXPECT_EQ( "", Run( "message text( \"hello log\" ); msglog" ) );
    EXPECT_NE( std::string::npos, LogText().find( "[    42] hello log\n" ) ) << LogText();
}

TEST_F( ClientCommandsTest, MenusAreNotSentFromTheClientAndTheClientRunsOn ) {
    const struct {
        const char *command;
        const char *shown;
    } cases[] = {
        { "menu_send", "Error in 'menu_send': menus can not be sent from the client.\nSpell stopped.\n" },
        { "menu_send_update",
          "Error in 'menu_send_update': menus can not be sent from the client.\nSpell stopped.\n" },
    };
    for ( const auto &c : cases ) {
        EXPECT_EQ( c.shown, Run( c.command ) ) << c.command;
    }
    // The client keeps running commands after a refused send.
    EXPECT_EQ( "still here\n", Run( "console line( \"still here\" )" ) );
}

// Each bound is clamped into 0 to 6 on its own, with no swap: 99 and -3 give a minimum of 6 and a
// maximum of 0.
TEST_F( ClientCommandsTest, TheWorkerReadsClampedCopies ) {
    const struct {
        int32_t min, max;
        int32_t worker_min, worker_max;
    } cases[] = { { 99, -3, 6, 0 }, { -3, 99, 0, 6 }, { 2, 5, 2, 5 }, { 0, 6, 0, 6 } };
    for ( const auto &c : cases ) {
        client.mipmap_min = c.min;
        client.mipmap_max = c.max;
        // Not before they are published.
        ClientPublishWorkerSettings();
        EXPECT_EQ( c.worker_min, ClientWorkerMipmapMin() ) << c.min;
        EXPECT_EQ( c.worker_max, ClientWorkerMipmapMax() ) << c.max;
    }
    // Through the property instruction, as a script writes them.
    EXPECT_EQ( "", Run( "property_seti( \"mipmap min\", 99 ); property_seti( \"mipmap max\", -3 )" ) );
    // The client's own field keeps the 99 as written; only the worker's copy is clamped.
    EXPECT_EQ( 99, client.mipmap_min );
    ClientPublishWorkerSettings();
    EXPECT_EQ( 6, ClientWorkerMipmapMin() );
    EXPECT_EQ( 0, ClientWorkerMipmapMax() );
}

TEST_F( ClientCommandsTest, AutoexecClientRunsWithoutAMessage ) {
    // The console shows nothing; the log line below is the only sign that the client scripts are
    // loaded.
    EXPECT_EQ( "", Run( "autoexec client" ) );
    EXPECT_NE( std::string::npos, LogText().find( "Client scripts ready." ) );
}

}  // namespace
