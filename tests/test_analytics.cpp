// Analytics event files, the assertion's event, and the server's run-end load
// histogram. Event files are read back with an independent JSON reader that
// keeps the members' order, so the layout is checked as another program
// would see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cs_analytics.h"
#include "cs_error.h"
#include "cs_json.h"
#include "cs_mtimer.h"
#include "cs_process.h"
#include "s_server_analytics.h"
#include "test_support.h"

namespace {

// The assertion test expects exactly this text as the event's "filename", so the two must be
// changed together.
static const error_module_t error_module[] = { "tests\\test_analytics.cpp" };

using ordered_json = nlohmann::ordered_json;

// Pads the number to ten digits, so 10 becomes "event-0000000010.json"; zero padding also makes
// sorted names follow numeric order, which FilesIn relies on.
std::string EventName( int number ) {
    char name[ 32 ];
    snprintf( name, sizeof( name ), "event-%010d.json", number );
    return name;
}

// Parses with exceptions turned off, so a malformed file becomes a discarded value and a recorded
// failure showing the text, not a thrown exception that would end the test early.
ordered_json ReadEvent( const std::string &path ) {
    std::string text = TestReadFile( path );
    ordered_json parsed = ordered_json::parse( text, nullptr, false );
    EXPECT_FALSE( parsed.is_discarded() ) << path << ":\n" << text;
    return parsed;
}

// An ordered_json keeps members in insertion order, so this list is the order in which the members
// appear in the file.
std::vector<std::string> Keys( const ordered_json &object ) {
    std::vector<std::string> keys;
    for ( auto it = object.begin(); it != object.end(); ++it ) keys.push_back( it.key() );
    return keys;
}

// Sorted because directory_iterator yields entries in no set order; the padded event names then
// sort into numeric order.
std::vector<std::string> FilesIn( const std::string &folder ) {
    std::vector<std::string> names;
    for ( const auto &entry : std::filesystem::directory_iterator( folder ) ) {
        names.push_back( entry.path().filename().string() );
    }
    std::sort( names.begin(), names.end() );
    return names;
}

// Builds an empty JSON object for use as event data; the caller owns it and must release it with
// JsonValueDestroy.
JsonValue Object() {
    JsonValue object;
    JsonValueInit( &object );
    JsonValueCreate( &object );
    object.type = JSON_VALUE_TYPE_OBJECT;
    return object;
}

// A one-member object such as {"answer":42}. The insert is checked with EXPECT rather than ASSERT
// because gtest's ASSERT macros only work in functions returning void.
JsonValue ObjectWithNumber( const char *key, int32_t number ) {
    JsonValue object = Object();
    EXPECT_EQ( JsonModifyOrInsertElementFX( &object, key, JSON_VALUE_TYPE_NUMBER, number, nullptr, nullptr ), SUCCESS );
    return object;
}

// Copies exactly len bytes from the text, so the result does not depend on where a terminating nul
// falls.
std::string Str( const MString &string ) {
    return std::string( MStringText( &string ), (size_t)string.len );
}

// Analytics writing into the folder, as AppCreate makes them.
void AnalyticsUp( const std::string &folder ) {
    // Any analytics already running are torn down first, so AnalyticsCreate scans the new folder
    // and sets its counter from the files it finds there.
    TestCoreUp();
    AnalyticsDestroy();
    ASSERT_EQ( MStringCopyChars( &app.path_analytics, folder.c_str() ), SUCCESS );
    ASSERT_EQ( AnalyticsCreate(), SUCCESS ) << ErrorText();
}

// Runs from TearDown after every test, and some tests also call it directly, so it can run twice
// in one test.
void AnalyticsDown() {
    AnalyticsDestroy();
    MStringDestroy( &app.path_analytics );
}

// Each test gets a fresh folder, so numbering starts from zero, plus a problem string that posts
// fill with any text describing trouble.
class Analytics : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        // Each test reads its own frames in a fresh 719-character trace.
        ErrorDestroy();
        ASSERT_EQ( ErrorCreate(), SUCCESS );
        // A new temporary folder per test keeps files from one test out of the next test's
        // listing.
        folder = TestTempDir();
        MStringInit( &problem );
    }
    // Analytics are stopped before the problem string is destroyed, so no post can still be
    // writing to it.
    void TearDown() override {
        AnalyticsDown();
        MStringDestroy( &problem );
    }
    std::string folder;
    MString problem;
};

// ---------------------------------------------------------------------------
// File names, keys and order
// ---------------------------------------------------------------------------

TEST_F( Analytics, EventsOfAFreshFolderAreNumberedFromZeroOnePerPost ) {
    AnalyticsUp( folder );
    JsonValue data = Object();
    // Eleven posts, so the last number, 10, needs two digits and the zero padding is exercised
    // past a single digit.
    for ( int i = 0; i < 11; i++ ) {
        ASSERT_EQ( AnalyticsPost( "run_end", &data, &problem ), SUCCESS );
    }
    // An empty problem after every post means none of them reported trouble.
    EXPECT_EQ( Str( problem ), "" );
    std::vector<std::string> expected;
    for ( int i = 0; i <= 10; i++ ) expected.push_back( EventName( i ) );
    // The first is event-0000000000.json, the eleventh event-0000000010.json,
    // and no temporary file is left behind.
    EXPECT_EQ( FilesIn( folder ), expected );
    JsonValueDestroy( &data );
}

TEST_F( Analytics, EventHoldsItsFourMembersInOrder ) {
    AnalyticsUp( folder );
    JsonValue data = ObjectWithNumber( "answer", 42 );
    ASSERT_EQ( AnalyticsPost( "run_end", &data, &problem ), SUCCESS );
    ordered_json event = ReadEvent( folder + "/" + EventName( 0 ) );
    EXPECT_EQ( Keys( event ), ( std::vector<std::string>{ "name", "local_time_utc", "anonymous_id", "data" } ) );
    EXPECT_EQ( event[ "name" ], "run_end" );
    // Eight date digits, a hyphen and nine time digits (to the millisecond).
    ASSERT_TRUE( event[ "local_time_utc" ].is_string() );
    EXPECT_TRUE( std::regex_match( event[ "local_time_utc" ].get<std::string>(), std::regex( "[0-9]{8}-[0-9]{9}" ) ) )
        << event[ "local_time_utc" ];
    // With no anonymous id set, the member is still written, as an empty string.
    EXPECT_EQ( event[ "anonymous_id" ], "" );
    EXPECT_EQ( event[ "data" ], ordered_json::parse( "{\"answer\":42}" ) );
    JsonValueDestroy( &data );
}

// The names get shorter from post to post, ending with the one-letter "x", so a name buffer reused
// without clearing would leave the tail of a longer name visible in a later event.
TEST_F( Analytics, LaterPostReplacesTheDataAndTheName ) {
    AnalyticsUp( folder );
    JsonValue first = ObjectWithNumber( "first", 1 );
    JsonValue second = ObjectWithNumber( "second", 2 );
    JsonValue empty = Object();
    ASSERT_EQ( AnalyticsPost( "assertion_replay_sequence", &first, &problem ), SUCCESS );
    ASSERT_EQ( AnalyticsPost( "run_end", &second, &problem ), SUCCESS );
    ASSERT_EQ( AnalyticsPost( "x", &empty, &problem ), SUCCESS );
    struct Row {
        const char *name;  // the fault this row would catch
        int number;
        const char *event_name;
        const char *data;
    };
    const Row rows[] = {
        { "long_first_name_written_whole", 0, "assertion_replay_sequence", "{\"first\":1}" },
        { "data_of_the_first_post_left_in_the_second", 1, "run_end", "{\"second\":2}" },
        { "short_name_keeps_the_tail_of_a_longer_one", 2, "x", "{}" },
    };
    // Row numbers follow post order: the first post is event 0 and the third is event 2.
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.name );
        ordered_json event = ReadEvent( folder + "/" + EventName( row.number ) );
        EXPECT_EQ( Keys( event ), ( std::vector<std::string>{ "name", "local_time_utc", "anonymous_id", "data" } ) );
        EXPECT_EQ( event[ "name" ], row.event_name );
        EXPECT_EQ( event[ "data" ], ordered_json::parse( row.data ) );
    }
    JsonValueDestroy( &first );
    JsonValueDestroy( &second );
    JsonValueDestroy( &empty );
}

// Passing nullptr to AnalyticsSetAnonymousId clears the id, so only the post made before that call
// carries it.
TEST_F( Analytics, AnonymousIdIsCarriedUntilEmptied ) {
    AnalyticsUp( folder );
    JsonValue data = Object();
    MString id;
    MStringInit( &id );
    ASSERT_EQ( MStringCopyChars( &id, "5b0c6f1e-2a43-4d9e-8f61-0c3b7a9d2e44" ), SUCCESS );
    ASSERT_EQ( AnalyticsSetAnonymousId( &id ), SUCCESS );
    ASSERT_EQ( AnalyticsPost( "run_end", &data, &problem ), SUCCESS );
    ASSERT_EQ( AnalyticsSetAnonymousId( nullptr ), SUCCESS );
    ASSERT_EQ( AnalyticsPost( "run_end", &data, &problem ), SUCCESS );
    EXPECT_EQ( ReadEvent( folder + "/" + EventName( 0 ) )[ "anonymous_id" ], "5b0c6f1e-2a43-4d9e-8f61-0c3b7a9d2e44" );
    EXPECT_EQ( ReadEvent( folder + "/" + EventName( 1 ) )[ "anonymous_id" ], "" );
    MStringDestroy( &id );
    JsonValueDestroy( &data );
}

TEST_F( Analytics, AppStartCarriesTheSystemInformation ) {
    AnalyticsUp( folder );
    ASSERT_EQ( AnalyticsPostAppStart( &problem ), SUCCESS );
    EXPECT_EQ( Str( problem ), "" );
    ordered_json event = ReadEvent( folder + "/" + EventName( 0 ) );
    EXPECT_EQ( event[ "name" ], "app_start" );
    // ASSERT here stops the test if system_info is missing, because operator[] on a const
    // ordered_json must not be used with a key that is absent.
    ASSERT_EQ( Keys( event[ "data" ] ), std::vector<std::string>{ "system_info" } );
    const ordered_json &info = event[ "data" ][ "system_info" ];
    EXPECT_EQ( Keys( info ), ( std::vector<std::string>{ "ram_size", "cpu_brand", "cpu_number_of_logical_processors",
                                                          "cpu_architecture" } ) );
    EXPECT_TRUE( info[ "ram_size" ].is_number_integer() );
    ASSERT_TRUE( info[ "cpu_brand" ].is_string() );
    const std::string brand = info[ "cpu_brand" ];
    EXPECT_FALSE( brand.empty() );
    // Trimmed: the processor pads its brand with blanks.
    EXPECT_NE( brand.front(), ' ' );
    EXPECT_NE( brand.back(), ' ' );
    EXPECT_GE( info[ "cpu_number_of_logical_processors" ].get<int>(), 1 );
    EXPECT_TRUE( info[ "cpu_architecture" ].is_number_integer() );
}

// The URL is read from analytics.stats_url directly. Passing nullptr restores the default, and the
// test URL uses the reserved .invalid domain, so no request could ever reach a real host.
TEST_F( Analytics, StatisticsAddressIsASettingWithItsDefault ) {
    AnalyticsUp( folder );
    EXPECT_STREQ( MStringText( &analytics.stats_url ), ANALYTICS_STATS_URL_DEFAULT );
    MString url;
    MStringInit( &url );
    ASSERT_EQ( MStringCopyChars( &url, "https://elsewhere.invalid/stats" ), SUCCESS );
    ASSERT_EQ( AnalyticsSetStatsUrl( &url ), SUCCESS );
    EXPECT_STREQ( MStringText( &analytics.stats_url ), "https://elsewhere.invalid/stats" );
    ASSERT_EQ( AnalyticsSetStatsUrl( nullptr ), SUCCESS );
    EXPECT_STREQ( MStringText( &analytics.stats_url ), ANALYTICS_STATS_URL_DEFAULT );
    MStringDestroy( &url );
}

// ---------------------------------------------------------------------------
// Numbering across runs
// ---------------------------------------------------------------------------

struct FolderCase {
    // The files an earlier run left in the folder, and the number the new run must give its first
    // event.
    const char *name;  // the fault this row would catch
    std::vector<std::string> files;
    int expected_first;
};

// Traced example: for files 7, 3 and 0 the highest is 7, so the first new number is 8. For the
// 9999999999 row, that name has no number (see the next test), so only 1 counts and the first is
// 2.
TEST_F( Analytics, NewRunNumbersAfterTheEventsAnEarlierRunLeft ) {
    const FolderCase cases[] = {
        { "empty_folder_starts_at_zero", {}, 0 },
        { "crash_report_of_the_last_run_overwritten", { "event-0000000004.json" }, 5 },
        { "first_name_found_taken_for_the_highest",
          { "event-0000000007.json", "event-0000000003.json", "event-0000000000.json" }, 8 },
        { "names_that_are_not_events_counted",
          { "event-0000000002.json.tmp-12-0", "event-12.json", "Event-0000000050.json", "event-00000000x1.json",
            "other-0000000500.json", "event-0000000060.json.bak", "event-00000000070.json" },
          0 },
        { "number_beyond_the_counter_wraps_it", { "event-9999999999.json", "event-0000000001.json" }, 2 },
    };
    for ( const FolderCase &c : cases ) {
        SCOPED_TRACE( c.name );
        const std::string run_folder = TestTempDir();
        // Each file holds its own name, so a file overwritten by another file's content, or by a
        // new event, would show up in the check below.
        for ( const std::string &file : c.files ) WriteFile( run_folder + "/" + file, "{\"earlier\": \"" + file + "\"}\n" );
        AnalyticsUp( run_folder );
        // The counter is read straight after creation, before any post, so it is the scan of the
        // folder alone that sets it.
        EXPECT_EQ( analytics.event_counter, c.expected_first );
        JsonValue data = Object();
        // The problem string is shared across cases, so it is emptied before each case's post.
        MStringEmpty( &problem );
        ASSERT_EQ( AnalyticsPost( "app_start", &data, &problem ), SUCCESS );
        EXPECT_EQ( Str( problem ), "" );
        EXPECT_EQ( ReadEvent( run_folder + "/" + EventName( c.expected_first ) )[ "name" ], "app_start" );
        // Every earlier file is still there, as it was.
        for ( const std::string &file : c.files ) {
            EXPECT_EQ( TestReadFile( run_folder + "/" + file ), "{\"earlier\": \"" + file + "\"}\n" ) << file;
        }
        JsonValueDestroy( &data );
        // Stopped at the end of each case so the next case's AnalyticsUp starts from its own
        // folder; TearDown calls AnalyticsDown again after the loop.
        AnalyticsDown();
    }
}

// A number is accepted only for lowercase "event-", exactly ten digits and an exact ".json"
// ending, with a value no higher than 2147483646. Anything else, including nullptr and the empty
// string, gives -1.
TEST( AnalyticsFileNames, OnlyTheGamesOwnEventNamesHaveANumber ) {
    struct Row {
        const char *name;
        int64_t expected;
    };
    const Row rows[] = {
        { "event-0000000000.json", 0 },
        { "event-0000000010.json", 10 },
        { "event-2147483646.json", 2147483646 },
        { "event-2147483647.json", -1 },  // the counter could not go past it
        { "event-9999999999.json", -1 },
        { "event-000000001.json", -1 },
        { "event-00000000001.json", -1 },
        { "event-00000000-1.json", -1 },
        { "event-0000000001.jsonx", -1 },
        { "event-0000000001.json.tmp-1-2", -1 },
        { "xevent-0000000001.json", -1 },
        { "EVENT-0000000001.JSON", -1 },
        { "", -1 },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( AnalyticsEventNumberOfFileName( row.name ), row.expected ) << row.name;
    }
    EXPECT_EQ( AnalyticsEventNumberOfFileName( nullptr ), -1 );
}

// Traced: the highest file is 2147483646, so the next number would be 2147483647, the largest
// int32 value. The post is refused with a problem text and no file is added, yet the call still
// returns SUCCESS.
TEST_F( Analytics, LastNumberOfTheCounterIsRefusedNotWrapped ) {
    WriteFile( folder + "/event-2147483646.json", "{}\n" );
    AnalyticsUp( folder );
    JsonValue data = Object();
    ASSERT_EQ( AnalyticsPost( "run_end", &data, &problem ), SUCCESS );
    EXPECT_EQ( Str( problem ), "No event number is left for the event 'run_end'." );
    EXPECT_EQ( FilesIn( folder ), std::vector<std::string>{ "event-2147483646.json" } );
    JsonValueDestroy( &data );
}

// ---------------------------------------------------------------------------
// Posts that cannot be written
// ---------------------------------------------------------------------------

TEST_F( Analytics, FailedWriteIsAProblemTextAndStillUsesItsNumber ) {
    AnalyticsUp( folder );
    JsonValue data = Object();
    const std::string missing = folder + "/no-such-folder";
    // The folder is read from app.path_analytics at each post, not only at creation, so this
    // change after AnalyticsUp sends the next write to a folder that does not exist.
    ASSERT_EQ( MStringCopyChars( &app.path_analytics, missing.c_str() ), SUCCESS );
    ASSERT_EQ( AnalyticsPost( "run_end", &data, &problem ), SUCCESS );
    EXPECT_NE( Str( problem ).find( "no-such-folder/event-0000000000.json" ), std::string::npos ) << Str( problem );
    ASSERT_EQ( MStringCopyChars( &app.path_analytics, folder.c_str() ), SUCCESS );
    MStringEmpty( &problem );
    ASSERT_EQ( AnalyticsPost( "run_end", &data, &problem ), SUCCESS );
    EXPECT_EQ( Str( problem ), "" );
    // Only event 1 exists: the failed post used up number 0 even though it wrote nothing.
    EXPECT_EQ( FilesIn( folder ), std::vector<std::string>{ EventName( 1 ) } );
    JsonValueDestroy( &data );
}

TEST_F( Analytics, DataTheWriterRefusesLeavesNoFile ) {
    AnalyticsUp( folder );
    JsonValue data = Object();
    // The string holds a control character (bell), which the JSON writer refuses, so the post must
    // report a problem and leave neither an event file nor a temporary file behind.
    ASSERT_EQ( JsonModifyOrInsertElementFX( &data, "text", JSON_VALUE_TYPE_STRING, -1, "bell\x07", nullptr ), SUCCESS );
    ASSERT_EQ( AnalyticsPost( "run_end", &data, &problem ), SUCCESS );
    EXPECT_NE( Str( problem ), "" );
    EXPECT_TRUE( FilesIn( folder ).empty() );
    JsonValueDestroy( &data );
}

// Without AnalyticsCreate, posts still return SUCCESS; the only sign of trouble is the problem
// text, and a nullptr problem is accepted.
TEST_F( Analytics, PostWithoutCreatedAnalyticsWritesNothingAndSaysSo ) {
    AnalyticsDown();
    ASSERT_EQ( MStringCopyChars( &app.path_analytics, folder.c_str() ), SUCCESS );
    JsonValue data = Object();
    EXPECT_EQ( AnalyticsPost( "run_end", &data, &problem ), SUCCESS );
    EXPECT_EQ( Str( problem ), "Analytics are not running: the event 'run_end' was not written." );
    MStringEmpty( &problem );
    EXPECT_EQ( AnalyticsPostAppStart( &problem ), SUCCESS );
    EXPECT_EQ( Str( problem ), "Analytics are not running: the event 'app_start' was not written." );
    EXPECT_EQ( AnalyticsPost( "run_end", &data, nullptr ), SUCCESS );
    EXPECT_TRUE( FilesIn( folder ).empty() );
    JsonValueDestroy( &data );
}

// 4 threads of 25 posts must produce exactly the 100 names 0 to 99, with no gap and no duplicate.
// Counting each thread's tag from the data then shows no event took another thread's data.
TEST_F( Analytics, PostsFromSeveralThreadsGetOneNumberEach ) {
    AnalyticsUp( folder );
    const int threads = 4;
    const int posts = 25;
    std::atomic<int> failures{ 0 };
    std::vector<std::thread> posters;
    for ( int t = 0; t < threads; t++ ) {
        // Each thread has its own data and problem string; only the atomic failure count is shared
        // between threads.
        posters.emplace_back( [t, &failures] {
            JsonValue data = ObjectWithNumber( "thread", t );
            MString thread_problem;
            MStringInit( &thread_problem );
            for ( int i = 0; i < posts; i++ ) {
                if ( AnalyticsPost( "run_end", &data, &thread_problem ) != SUCCESS ) failures++;
            }
            if ( !MStringIsEmpty( &thread_problem ) ) failures++;
            MStringDestroy( &thread_problem );
            JsonValueDestroy( &data );
        } );
    }
    for ( std::thread &poster : posters ) poster.join();
    EXPECT_EQ( failures.load(), 0 );
    std::vector<std::string> expected;
    for ( int i = 0; i < threads * posts; i++ ) expected.push_back( EventName( i ) );
    ASSERT_EQ( FilesIn( folder ), expected );
    // Indexed by the "thread" value read back from the data, which is 0 to 3 as written by the
    // posters.
    int per_thread[ threads ] = {};
    for ( const std::string &name : expected ) {
        ordered_json event = ReadEvent( folder + "/" + name );
        ASSERT_EQ( Keys( event ), ( std::vector<std::string>{ "name", "local_time_utc", "anonymous_id", "data" } ) );
        per_thread[ event[ "data" ][ "thread" ].get<int>() ]++;
    }
    for ( int t = 0; t < threads; t++ ) EXPECT_EQ( per_thread[ t ], posts );
}

// ---------------------------------------------------------------------------
// The assertion's event, from a process of its own
// ---------------------------------------------------------------------------

// The child re-runs this test from the start in a fresh process; it must
// write into the folder the parent made, and must not make (and at its exit
// remove) one of its own.
const char *const assertion_folder_variable = "VELDMOOR_TEST_ASSERTION_ANALYTICS_FOLDER";

// A function of its own, so the event records "AssertsAlways" as the function and "0" as the
// expression.
void AssertsAlways() {
    M_ASSERT( 0 );
}

// The threadsafe death-test style runs this test again from the top in a child process. The parent
// sets the environment variable and writes event 4; the child inherits the variable, reuses the
// same folder and writes event 5 before exiting with code 1.
TEST( AnalyticsAssertion, ForcedAssertionLeavesItsEventAndEndsWithCodeOne ) {
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    const char *inherited = getenv( assertion_folder_variable );
    const std::string folder = inherited != nullptr ? inherited : TestTempDir();
    const std::string earlier = "{\"name\": \"assertion\", \"from\": \"the run before\"}\n";
    if ( inherited == nullptr ) {
        // Set before EXPECT_EXIT starts the child, so the child inherits the variable.
        setenv( assertion_folder_variable, folder.c_str(), 1 );
        WriteFile( folder + "/" + EventName( 4 ), earlier );
    }
    AnalyticsUp( folder );
    EXPECT_EXIT( AssertsAlways(), ::testing::ExitedWithCode( 1 ),
                 "Unexpected error\n(.|\n)*Function: AssertsAlways\nLine: [0-9]+\nExpression: 0\n" );
    // Cleared so that later tests in this process do not reuse the folder.
    unsetenv( assertion_folder_variable );
    AnalyticsDown();

    // The earlier run's report survived; this one's came right after it.
    EXPECT_EQ( FilesIn( folder ), ( std::vector<std::string>{ EventName( 4 ), EventName( 5 ) } ) );
    EXPECT_EQ( TestReadFile( folder + "/" + EventName( 4 ) ), earlier );
    ordered_json event = ReadEvent( folder + "/" + EventName( 5 ) );
    EXPECT_EQ( Keys( event ), ( std::vector<std::string>{ "name", "local_time_utc", "anonymous_id", "data" } ) );
    EXPECT_EQ( event[ "name" ], "assertion" );
    ASSERT_EQ( Keys( event[ "data" ] ), std::vector<std::string>{ "assertion_info" } );
    const ordered_json &info = event[ "data" ][ "assertion_info" ];
    EXPECT_EQ( Keys( info ), ( std::vector<std::string>{ "filename", "line", "function", "expression", "module_base",
                                                          "stack_backtrace" } ) );
    EXPECT_EQ( info[ "filename" ], "tests\\test_analytics.cpp" );
    EXPECT_TRUE( info[ "line" ].is_number_integer() );
    EXPECT_GT( info[ "line" ].get<int>(), 0 );
    EXPECT_EQ( info[ "function" ], "AssertsAlways" );
    EXPECT_EQ( info[ "expression" ], "0" );
    ASSERT_TRUE( info[ "module_base" ].is_string() );
    // Upper-case hexadecimal with a "0x" prefix; the backtrace below must hold at least two such
    // addresses, separated by single spaces.
    EXPECT_TRUE( std::regex_match( info[ "module_base" ].get<std::string>(), std::regex( "0x[0-9A-F]+" ) ) )
        << info[ "module_base" ];
    ASSERT_TRUE( info[ "stack_backtrace" ].is_string() );
    const std::string backtrace = info[ "stack_backtrace" ];
    EXPECT_TRUE( std::regex_match( backtrace, std::regex( "0x[0-9A-F]+( 0x[0-9A-F]+)+" ) ) ) << backtrace;
}

// ---------------------------------------------------------------------------
// The server's load histogram and "run_end"
// ---------------------------------------------------------------------------

class ServerLoad : public Analytics {
  protected:
    void SetUp() override {
        Analytics::SetUp();
        // MTimeInit runs only once per process, however many ServerLoad tests run; the static flag
        // is shared by all of them.
        static bool timers_up = false;
        if ( !timers_up ) {
            timers_up = true;
            MTimeInit();
        }
        // Init comes before Create; TearDown releases the record with ServerAnalyticsDestroy
        // before stopping analytics.
        ServerAnalyticsInit( &record );
        ASSERT_EQ( ServerAnalyticsCreate( &record ), SUCCESS );
    }
    void TearDown() override {
        ServerAnalyticsDestroy( &record );
        Analytics::TearDown();
    }
    // Copies the histogram's bins as int32 counts, so tests can compare them before and after a
    // call.
    std::vector<int32_t> Bins() const {
        const MArray *bins = &record.load_histogram.bins;
        return std::vector<int32_t>( (const int32_t *)bins->elements, (const int32_t *)bins->elements + bins->nb_elements );
    }
    server_analytics_t record;
};

TEST_F( ServerLoad, CreatedHistogramHasTwentyTwoEmptyBins ) {
    // 22 bins: 20 bins of width 10 spanning 0 to 200, at indexes 1 to 20, then index 21 for loads
    // of 200 and above. No row below reaches bin 0.
    EXPECT_EQ( Bins(), std::vector<int32_t>( 22, 0 ) );
    EXPECT_EQ( record.load_histogram.min, 0.0f );
    EXPECT_EQ( record.load_histogram.max, 200.0f );
    EXPECT_EQ( record.load_histogram.bin_width, 10.0f );
    EXPECT_NE( record.timer, nullptr );
}

TEST_F( ServerLoad, WorkTimeCountsInTheBinOfItsLoad ) {
    struct Row {
        const char *name;  // the fault this row would catch
        double work_milliseconds;
        int32_t load;
        int bin;
    };
    // The load is the work time as a percentage of 15 ms, truncated and clamped. For example, 7.4
    // ms gives 49.33, which truncates to 49 and lands in bin 49/10+1 = 5; 1e12 ms is clamped to
    // INT32_MAX rather than wrapping.
    const Row rows[] = {
        { "idle_pass_in_the_lowest_bin", 0.0, 0, 1 },
        { "load_rounded_up_into_the_next_bin", 1.4, 9, 1 },
        { "first_load_of_the_second_bin", 1.5, 10, 2 },
        { "fraction_of_a_percent_moving_the_bin", 7.4, 49, 5 },
        { "full_tick_is_not_overflow", 15.0, 100, 11 },
        { "last_load_below_the_maximum", 29.9, 199, 20 },
        { "maximum_itself_overflows", 30.0, 200, 21 },
        { "three_ticks_of_work", 45.0, 300, 21 },
        { "stuck_pass_does_not_wrap_around", 1e12, INT32_MAX, 21 },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.name );
        EXPECT_EQ( ServerAnalyticsLoadPercent( row.work_milliseconds ), row.load );
        std::vector<int32_t> before = Bins();
        ServerAnalyticsRecordWorkTime( &record, row.work_milliseconds, true );
        std::vector<int32_t> after = Bins();
        // Adding one to the expected bin and comparing whole vectors checks that exactly one bin
        // grew, and by exactly one.
        before[ row.bin ]++;
        EXPECT_EQ( after, before );
    }
}

TEST_F( ServerLoad, OnlyPassesOfARunningUnblockedWorldCount ) {
    struct Row {
        const char *name;
        bool running_at_start;
        bool running_at_end;
        int32_t send_blocked;
        bool counted;
    };
    // A pass counts only when the world runs at both its start and its end and send_blocked is
    // zero; any non-zero value, 1 or 2, leaves the histogram untouched.
    const Row rows[] = {
        { "running_pass", true, true, 0, true },
        { "pass_that_paused_the_world", true, false, 0, false },
        { "pass_that_resumed_the_world", false, true, 0, false },
        { "paused_pass", false, false, 0, false },
        { "send_blocked", true, true, 1, false },
        { "send_freed_by_an_acknowledgement", true, true, 2, false },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.name );
        std::vector<int32_t> before = Bins();
        // The timer is restarted before each pass so the measured work is short. Only whether a
        // bin grew matters here, so changes are summed across all bins.
        ServerAnalyticsRestartTimer( &record );
        ServerAnalyticsRecordPass( &record, row.running_at_start, row.running_at_end, row.send_blocked );
        std::vector<int32_t> after = Bins();
        int64_t added = 0;
        for ( size_t i = 0; i < after.size(); i++ ) added += after[ i ] - before[ i ];
        EXPECT_EQ( added, row.counted ? 1 : 0 );
    }
}

// Traced: 7.4 ms goes to bin 5 and 45 ms (300%) to bin 21. After the first post, 7.4 ms adds to
// bin 5 again and 0.5 ms (3%) goes to bin 1. The second event repeats the first event's counts, so
// posting does not reset the histogram.
TEST_F( ServerLoad, RunEndReportsTheCountsSinceCreationEachTime ) {
    AnalyticsUp( folder );
    ServerAnalyticsRecordWorkTime( &record, 7.4, true );
    ServerAnalyticsRecordWorkTime( &record, 45.0, true );
    ASSERT_EQ( ServerAnalyticsPostOnQuitLevel( &record ), SUCCESS ) << ErrorText();
    ServerAnalyticsRecordWorkTime( &record, 7.4, true );
    ServerAnalyticsRecordWorkTime( &record, 0.5, true );
    ASSERT_EQ( ServerAnalyticsPostOnQuitLevel( &record ), SUCCESS ) << ErrorText();

    std::vector<int> first( 22, 0 );
    first[ 5 ] = 1;
    first[ 21 ] = 1;
    std::vector<int> second = first;
    second[ 5 ] = 2;
    second[ 1 ] = 1;
    ordered_json event = ReadEvent( folder + "/" + EventName( 0 ) );
    EXPECT_EQ( event[ "name" ], "run_end" );
    // The "run_end" data holds a single member, the bin counts as a plain array of integers.
    EXPECT_EQ( Keys( event[ "data" ] ), std::vector<std::string>{ "server_load" } );
    EXPECT_EQ( event[ "data" ][ "server_load" ], ordered_json( first ) );
    event = ReadEvent( folder + "/" + EventName( 1 ) );
    EXPECT_EQ( event[ "data" ][ "server_load" ], ordered_json( second ) );
}

// Unlike AnalyticsPost, this call returns 1 when the event cannot be written, and the problem text
// goes into the error trace with this function's file and name.
TEST_F( ServerLoad, RunEndThatCannotBeWrittenFailsWithTheProblemInTheTrace ) {
    AnalyticsUp( folder );
    const std::string missing = folder + "/gone";
    ASSERT_EQ( MStringCopyChars( &app.path_analytics, missing.c_str() ), SUCCESS );
    EXPECT_EQ( ServerAnalyticsPostOnQuitLevel( &record ), 1 );
    const std::string trace = ErrorText();
    EXPECT_NE( trace.find( "File: server\\s_server_analytics.cpp\nFunction: ServerAnalyticsPostOnQuitLevel\n" ),
               std::string::npos )
        << trace;
    EXPECT_NE( trace.find( "gone/event-0000000000.json" ), std::string::npos ) << trace;
}

}  // namespace
