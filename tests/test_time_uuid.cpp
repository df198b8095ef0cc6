// The clock, the profiling timers, time texts, random states, identifiers and
// the machine's description.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "cs_error.h"
#include "cs_json.h"
#include "cs_mstring.h"
#include "cs_mtimer.h"
#include "cs_system.h"
#include "cs_time.h"
#include "cs_uuid.h"
#include "sys_info.h"
#include "test_support.h"

namespace {

// MTimeInit runs after TestCoreUp in every test, so the timer state is set before each test body.
class TimeUuidTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestCoreUp();
        MTimeInit();
    }
};

using Text = TestText;

// --- Timers -----------------------------------------------------------------------

TEST_F( TimeUuidTest, InitSetsTheCounterFrequency ) {
    // Init must take the frequency from the counter's constant and leave the timer period not
    // raised.
    EXPECT_EQ( MTIME_COUNTER_FREQUENCY, performance_frequency );
    EXPECT_FALSE( timer_period_raised );
    double before = MTimeGet();
    double after = MTimeGet();
    EXPECT_LE( before, after ) << "the clock must never go back";
}

// Every one of the MTIMER_QTY timers can be taken, each a distinct pool entry and already started.
TEST_F( TimeUuidTest, SixteenTimersAndNoMore ) {
    MTimer *taken[ MTIMER_QTY ];
    std::set<MTimer *> distinct;
    for ( int32_t i = 0; i < MTIMER_QTY; i++ ) {
        MTimeGetTimerAndStart( &taken[ i ] );
        ASSERT_NE( nullptr, taken[ i ] );
        distinct.insert( taken[ i ] );
        EXPECT_GT( taken[ i ]->start_count, 0 ) << "a taken timer is started";
    }
    EXPECT_EQ( (size_t)MTIMER_QTY, distinct.size() ) << "no timer may be handed out twice";
    EXPECT_LT( taken[ 0 ], taken[ 1 ] ) << "the free list is chained in address order";
    MTimer *extra = nullptr;
    // The death test runs in a child, so in the parent all timers stay taken until the loop at the
    // end releases them.
    EXPECT_DEATH( MTimeGetTimerAndStart( &extra ), "taken != NULL" ) << "the 17th take";

    // Released timers go back on a last-in, first-out list: releasing 3 and then 9 makes the next
    // two takes return 9 and then 3.
    MTimeReleaseTimer( taken[ 3 ] );
    MTimeReleaseTimer( taken[ 9 ] );
    MTimer *again = nullptr;
    MTimeGetTimerAndStart( &again );
    EXPECT_EQ( taken[ 9 ], again ) << "the most recently released timer is taken first";
    MTimeGetTimerAndStart( &again );
    EXPECT_EQ( taken[ 3 ], again );
    for ( int32_t i = 0; i < MTIMER_QTY; i++ ) {
        MTimeReleaseTimer( taken[ i ] );
    }
}

TEST_F( TimeUuidTest, ReleasingTwiceOrAForeignTimerIsFatal ) {
    MTimer *timer = nullptr;
    MTimeGetTimerAndStart( &timer );
    MTimeReleaseTimer( timer );
    // The second release trips the check on an already-free timer.
    EXPECT_DEATH( MTimeReleaseTimer( timer ), "already_free" ) << "a double release would hand one timer to two owners";
    MTimer foreign = {};
    // A timer on the stack is not inside the pool's array, so releasing it fails the
    // pool-membership check.
    EXPECT_DEATH( MTimeReleaseTimer( &foreign ), "timers" ) << "a timer that is not the pool's";
}

// Release must zero the slice count, the slice values and the current slice index, so the next
// owner starts clean.
TEST_F( TimeUuidTest, ReleaseClearsTheLaps ) {
    MTimer *timer = nullptr;
    MTimeGetTimerAndStart( &timer );
    MTimerAddSlice( timer );
    timer->slices[ 5 ] = 77;
    timer->current_slice = 5;
    MTimeReleaseTimer( timer );
    EXPECT_EQ( 0, timer->slice_count );
    EXPECT_EQ( 0, timer->slices[ 5 ] );
    EXPECT_EQ( 0, timer->current_slice );
}

// Each lap adds the time since the previous lap to the current slice and then restarts. Worked
// example: with laps at t1, t2 and t3, slice 0 gets (t2 - t1) + (t3 - t2) = t3 - start_count at
// the first lap.
TEST_F( TimeUuidTest, SlicesAccumulateTheTimeBetweenLaps ) {
    MTimer *timer = nullptr;
    MTimeGetTimerAndStart( &timer );
    timer->slices[ 0 ] = 123456;  // left over from an earlier use
    timer->slices[ 4 ] = 99;
    MTimerAddSlice( timer );
    EXPECT_EQ( 1, timer->slice_count );
    // The first lap clears every slice, so leftovers from an earlier owner are dropped.
    EXPECT_EQ( 0, timer->slices[ 0 ] ) << "the first lap clears what was there";
    EXPECT_EQ( 0, timer->slices[ 4 ] );
    int64_t first = timer->start_count;
    MTimerAddSlice( timer );
    MTimerAddSlice( timer );
    EXPECT_EQ( 3, timer->slice_count );
    EXPECT_EQ( timer->start_count - first, timer->slices[ 0 ] )
        << "slice 0 holds exactly the time from the first to the third lap";
    MTimeReleaseTimer( timer );
}

// Slices are in nanoseconds and are printed in seconds with three decimals: 1500000000 prints as
// 1.500. Only the first eight slices appear and are summed, and the call count is slice_count.
TEST_F( TimeUuidTest, SliceStatisticsText ) {
    MTimer timer = {};
    timer.slices[ 0 ] = 1500000000;  // 1.5 s
    timer.slices[ 7 ] = 250000000;   // 0.25 s
    timer.slices[ 8 ] = 9000000000;  // not printed, not summed
    timer.slice_count = 3;
    Text text;
    MStringCopyChars( &text.s, "old text" );
    ASSERT_EQ( SUCCESS, MTimerPrintSliceStatistics( &timer, &text.s ) );
    // The expected text also shows that the old contents are written over rather than appended to.
    EXPECT_EQ( "Sliced profile: 1.500 0.000 0.000 0.000 0.000 0.000 0.000 0.250 ; total = 1.750 ( 3 calls )\n",
               text.str() );
}

TEST_F( TimeUuidTest, TimerPeriodIsGivenBack ) {
    // Create raises the timer period only when the platform's smallest period is 1 ms, and each
    // destroy must leave it lowered.
    ASSERT_EQ( SUCCESS, MTimeCreate() );
    uint32_t minimum = 0, maximum = 0;
    ASSERT_EQ( 0, SysTimerPeriodBounds( &minimum, &maximum ) );
    EXPECT_EQ( minimum == 1, timer_period_raised ) << "the period is raised only when 1 ms is the smallest";
    MTimeDestroy();
    EXPECT_FALSE( timer_period_raised );
    MTimeDestroy();  // a second destroy has nothing left to give back
    EXPECT_FALSE( timer_period_raised );
}

// --- Time texts --------------------------------------------------------------------

TEST_F( TimeUuidTest, UtcTextIsZeroPadded ) {
    // The fields are year, month, day, hour, minute, second and millisecond, written as eight
    // digits, a dash and nine digits, 18 characters in all.
    const struct {
        const char *fault;
        sys_utc_time_t time;
        const char *text;
    } cases[] = {
        { "every field must be zero-padded (07:08:09.010)", { 2024, 3, 5, 7, 8, 9, 10 }, "20240305-070809010" },
        { "milliseconds take three digits", { 1999, 12, 31, 23, 59, 59, 999 }, "19991231-235959999" },
        { "midnight is all zeros", { 2000, 1, 1, 0, 0, 0, 0 }, "20000101-000000000" },
        { "a one-digit millisecond keeps two leading zeros", { 2031, 10, 21, 12, 0, 1, 5 }, "20311021-120001005" },
    };
    for ( const auto &c : cases ) {
        Text text;
        ASSERT_EQ( SUCCESS, UtcTimeToMString( &text.s, &c.time ) ) << c.fault;
        EXPECT_EQ( c.text, text.str() ) << c.fault;
    }
    // A null destination is accepted and still returns SUCCESS.
    EXPECT_EQ( SUCCESS, UtcTimeToMString( NULL, &cases[ 0 ].time ) );
}

TEST_F( TimeUuidTest, CurrentUtcText ) {
    Text text;
    MStringCopyChars( &text.s, "a much longer text that must be written over" );
    ASSERT_EQ( SUCCESS, GetUtcTimeAsString( &text.s ) );
    std::string s = text.str();
    // Exactly 18 characters proves the longer old text was fully replaced, with nothing left over.
    ASSERT_EQ( 18u, s.size() ) << s;
    for ( size_t i = 0; i < s.size(); i++ ) {
        if ( i == 8 ) {
            EXPECT_EQ( '-', s[ i ] );
        } else {
            EXPECT_TRUE( isdigit( (unsigned char)s[ i ] ) ) << s;
        }
    }
    // A string comparison of the four year digits works because they are fixed-width.
    EXPECT_GE( s.substr( 0, 4 ), "2020" );
    EXPECT_EQ( SUCCESS, GetUtcTimeAsString( NULL ) ) << "a null text does nothing";
}

TEST_F( TimeUuidTest, EpochCountsMillisecondsSince1601 ) {
    uint64_t now = GetUtcTimeAsEpoch();
    // 1 January 2020 and 1 January 2200 in milliseconds since 1601.
    EXPECT_GT( now, 13222310400000ull );
    EXPECT_LT( now, 18902476800000ull );
}

// --- Random states and identifiers -----------------------------------------------

TEST_F( TimeUuidTest, SeedAndStepsOfTheGenerator ) {
    uint32_t state[ RANDOM_STATE_WORDS ];
    // Seeding XORs the value into each of the four start words, so 0 leaves them unchanged.
    RandomStateSeed( state, 0 );
    EXPECT_EQ( 123456789u, state[ 0 ] ) << "v = 0 gives the unchanged start words";
    EXPECT_EQ( 362436069u, state[ 1 ] );
    EXPECT_EQ( 521288629u, state[ 2 ] );
    EXPECT_EQ( 88675123u, state[ 3 ] );
    // The generator's first outputs from the unchanged start words.
    const uint32_t outputs[] = { 3701687786u, 458299110u, 2500872618u, 3633119408u, 516391518u };
    for ( uint32_t expected : outputs ) {
        // Each step drops word 0 and appends its output, so after five steps words 2 and 3 hold
        // the fourth and fifth outputs.
        EXPECT_EQ( expected, RandomStateNext( state ) );
    }
    EXPECT_EQ( 3633119408u, state[ 2 ] ) << "the state shifts one word per step";
    EXPECT_EQ( 516391518u, state[ 3 ] );

    RandomStateSeed( state, 0xDEADBEEFu );
    EXPECT_EQ( 123456789u ^ 0xDEADBEEFu, state[ 0 ] );
    EXPECT_EQ( 88675123u ^ 0xDEADBEEFu, state[ 3 ] );
}

TEST_F( TimeUuidTest, SeedFromTimeXorsOneValueIntoEveryWord ) {
    uint32_t state[ RANDOM_STATE_WORDS ];
    RandomStateSeedFromTime( state );
    // The time seed uses the same XOR scheme, so one value is recovered from word 0 and must match
    // all the other words.
    uint32_t v = state[ 0 ] ^ RANDOM_SEED_X;
    EXPECT_EQ( v ^ RANDOM_SEED_Y, state[ 1 ] );
    EXPECT_EQ( v ^ RANDOM_SEED_Z, state[ 2 ] );
    EXPECT_EQ( v ^ RANDOM_SEED_W, state[ 3 ] );
}

// A UUID takes four steps: w1 is step one, w0 is step two with the 0x4000 version bits, w3 is step
// three with its top two bits forced to 10, and w2 is step four.
TEST_F( TimeUuidTest, UuidFromTheSeededState ) {
    uint32_t state[ RANDOM_STATE_WORDS ];
    RandomStateSeed( state, 0 );
    Uuid first = UuidGenerate( state );
    EXPECT_EQ( ( 458299110u & ~0xF000u ) | 0x4000u, first.w0 ) << "w0 is the second step with the version nibble";
    EXPECT_EQ( 3701687786u, first.w1 ) << "w1 is the first step";
    EXPECT_EQ( 3633119408u, first.w2 ) << "w2 is the fourth step";
    EXPECT_EQ( ( 2500872618u & 0x3FFFFFFFu ) | 0x80000000u, first.w3 ) << "w3 is the third step with the variant";
    EXPECT_EQ( 3633119408u, state[ 3 ] ) << "the state ends on the fourth step";

    Text text;
    ASSERT_EQ( SUCCESS, UuidToMString( &text.s, &first ) );
    EXPECT_EQ( "dca345ea-1b51-46e6-9510-49aad88d00b0", text.str() );
    Uuid second = UuidGenerate( state );
    ASSERT_EQ( SUCCESS, UuidToMString( &text.s, &second ) );
    // The second UUID comes from steps five to eight of the same state.
    EXPECT_EQ( "1ec7825e-8db2-4146-9af8-14432ac00f2c", text.str() ) << "the text is written over, not appended";
    EXPECT_FALSE( UuidIsEqual( &first, &second ) );
    EXPECT_EQ( SUCCESS, UuidToMString( NULL, &first ) );
}

TEST_F( TimeUuidTest, UuidTextsCarryVersionAndVariant ) {
    uint32_t state[ RANDOM_STATE_WORDS ];
    RandomStateSeedFromTime( state );
    std::set<std::string> seen;
    Text text;
    for ( int32_t i = 0; i < 200; i++ ) {
        Uuid uuid = UuidGenerate( state );
        ASSERT_EQ( SUCCESS, UuidToMString( &text.s, &uuid ) );
        std::string s = text.str();
        ASSERT_EQ( (size_t)UUID_TEXT_LENGTH, s.size() );
        // '4' is the version nibble forced into w0, and 8, 9, a and b are the hex digits whose top
        // two bits are 10, as forced into w3.
        EXPECT_EQ( '4', s[ 14 ] ) << s;
        EXPECT_NE( std::string::npos, std::string( "89ab" ).find( s[ 19 ] ) ) << s;
        // The dashes at 8, 13, 18 and 23 split the text into groups of 8, 4, 4, 4 and 12 lowercase
        // hex digits.
        for ( size_t k : { 8u, 13u, 18u, 23u } ) {
            EXPECT_EQ( '-', s[ k ] ) << s;
        }
        for ( char c : s ) {
            EXPECT_TRUE( c == '-' || isdigit( (unsigned char)c ) || ( c >= 'a' && c <= 'f' ) ) << s;
        }
        seen.insert( s );
    }
    EXPECT_EQ( 200u, seen.size() ) << "successive identifiers must differ";
}

// --- System information -----------------------------------------------------------

TEST_F( TimeUuidTest, SystemJsonMembersInOrder ) {
    system_info_t info;
    SystemInfoInit( &info );
    // 0x100000010 has low 32 bits of 0x10, so the number read back is 16.
    info.ram_size = 0x100000010ll;  // more MiB than 32 bits hold
    info.cpu_number_of_logical_processors = 12;
    info.cpu_architecture = SYS_INFO_ARCHITECTURE_AMD64;
    ASSERT_EQ( SUCCESS, MStringCopyChars( &info.cpu_brand, "Test CPU @ 3.00GHz" ) );

    JsonValue object;
    JsonValueInit( &object );
    JsonValueCreate( &object );
    // The container is typed as an object before the member is written into it.
    object.type = JSON_VALUE_TYPE_OBJECT;
    ASSERT_EQ( SUCCESS, SystemWriteJson( &info, &object, MSTRING_LITERAL( "system_info" ) ) );
    const JsonValue *member = NULL;
    ASSERT_EQ( SUCCESS, JsonObjectGetObject( &object, "system_info", &member, NULL ) );
    ASSERT_NE( nullptr, member );
    const char *keys[] = { "ram_size", "cpu_brand", "cpu_number_of_logical_processors", "cpu_architecture" };
    for ( int32_t i = 0; i < 4; i++ ) {
        // The members must appear in this order, checked by each key's index.
        EXPECT_EQ( i, JsonObjectGetElementIndex( member, keys[ i ] ) ) << keys[ i ];
    }
    int32_t number = 0;
    ASSERT_EQ( SUCCESS, JsonObjectGetNumberFX( member, "ram_size", &number, NULL ) );
    EXPECT_EQ( 16, number ) << "the memory goes in as its low 32 bits";
    ASSERT_EQ( SUCCESS, JsonObjectGetNumberFX( member, "cpu_number_of_logical_processors", &number, NULL ) );
    EXPECT_EQ( 12, number );
    ASSERT_EQ( SUCCESS, JsonObjectGetNumberFX( member, "cpu_architecture", &number, NULL ) );
    // The test expects the AMD64 architecture value to be written as the number 9.
    EXPECT_EQ( 9, number );
    Text brand;
    ASSERT_EQ( SUCCESS, JsonObjectGetStringDefaultEmpty( member, "cpu_brand", &brand.s, NULL ) );
    EXPECT_EQ( "Test CPU @ 3.00GHz", brand.str() );

    info.cpu_number_of_logical_processors = 4;
    ASSERT_EQ( SUCCESS, SystemWriteJson( &info, &object, MSTRING_LITERAL( "system_info" ) ) );
    // A second write under the same key replaces the member instead of adding another, so the
    // object still has one member, now showing 4 processors.
    EXPECT_EQ( 1, JsonLength( &object ) ) << "writing again replaces the member";
    ASSERT_EQ( SUCCESS, JsonObjectGetObject( &object, "system_info", &member, NULL ) );
    ASSERT_EQ( SUCCESS, JsonObjectGetNumberFX( member, "cpu_number_of_logical_processors", &number, NULL ) );
    EXPECT_EQ( 4, number );
    JsonValueDestroy( &object );
    SystemInfoDestroy( &info );
}

TEST_F( TimeUuidTest, SystemInfoOfThisMachine ) {
    system_info_t info;
    SystemInfoInit( &info );
    // The brand read from this machine must be non-empty and trimmed at both ends, with at least
    // one processor and some memory.
    ASSERT_EQ( SUCCESS, SystemGetInfo( &info ) );
    std::string brand = MStringText( &info.cpu_brand );
    ASSERT_FALSE( brand.empty() );
    EXPECT_NE( ' ', brand.front() ) << "the brand is trimmed";
    EXPECT_NE( ' ', brand.back() ) << "the brand is trimmed";
    EXPECT_GE( info.cpu_number_of_logical_processors, 1 );
    EXPECT_GT( info.ram_size, 0 );
#if defined( __x86_64__ )
    EXPECT_EQ( SYS_INFO_ARCHITECTURE_AMD64, (uint16_t)info.cpu_architecture );
#endif
    SystemInfoDestroy( &info );
}

}  // namespace
