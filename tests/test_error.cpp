// The error trace, the limited text behind it, the assertion handler and the
// message box.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cs_error.h"
#include "cs_json.h"
#include "cs_marray.h"
#include "cs_threads.h"
#include "sys_debug.h"
#include "test_support.h"

namespace {

// The first entry is the file name printed after "File: "; kinds 100 and 101 in the table below
// print the second and third entries as the expression.
static const error_module_t error_module[] = { "tests\\test_error.cpp", "First message of this file.",
                                               "Second message of this file." };

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// A freshly created trace holds exactly this text, so several tests below strip it as a prefix and
// compare only what the frames added.
const char apology[] = "I am terribly sorry, but Veldmoor encountered a critical error and will now close.\n\n";

// Each test starts from a freshly created trace holding only the apology.
class ErrorTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        // Destroying first discards any trace an earlier test left behind, because Create is
        // expected to start again from the apology alone.
        ErrorDestroy();
        ASSERT_EQ( ErrorCreate(), SUCCESS );
    }
};

// Returns what was appended after before; the prefix check is an EXPECT, so a mismatch is reported
// but the tail is still cut at before.size(), and a text shorter than before makes substr throw
// std::out_of_range.
std::string TextAfter( const std::string &before ) {
    std::string now = ErrorText();
    EXPECT_EQ( now.compare( 0, before.size(), before ), 0 );
    return now.substr( before.size() );
}

// Heap string built the way the string module builds them.
MString HeapString( const char *text ) {
    // len excludes the terminator and size_max includes it, so "hello" gives len 5 and size_max 6;
    // the buffer comes from TrackedMalloc, so callers give it back with TrackedFree or hand it to
    // MLimitedStringCreate.
    MString s;
    s.len = (int32_t)strlen( text );
    s.size_max = s.len + 1;
    s.text = (char *)TrackedMalloc( (uint32_t)s.size_max );
    memcpy( s.text, text, (size_t)s.size_max );
    return s;
}

TEST_F( ErrorTrace, CreateStartsWithTheApology ) {
    EXPECT_STREQ( ErrorText(), apology );
}

TEST_F( ErrorTrace, DestroyTwiceIsHarmlessAndLeavesNoText ) {
    // The second call must find nothing to free, and ErrorText must still return an empty string
    // rather than a stale pointer.
    ErrorDestroy();
    ErrorDestroy();
    EXPECT_STREQ( ErrorText(), "" );
    // Frames before creation have no room; they must not spoil the text made later.
    ErrorPushCode( ( 3u << 16 ) | 1, error_module, "Early" );
    ASSERT_EQ( ErrorCreate(), SUCCESS );
    EXPECT_STREQ( ErrorText(), apology );
}

// kind is shifted into the upper 16 bits of the code and line fills the lower 16, so 65535 is the
// largest line the code can carry.
struct PushCase {
    const char *name;
    uint32_t kind;
    uint16_t line;
    const char *expected;
};

TEST_F( ErrorTrace, PushedFramesShowFileFunctionLineAndExpression ) {
    const PushCase cases[] = {
        { "trace frame has no Expression line", 0, 12, "File: tests\\test_error.cpp\nFunction: Pusher\nLine: 12\n" },
        { "kind 2 appends nothing at all", 2, 13, "" },
        { "kind 3 is the memory message", 3, 14,
          "File: tests\\test_error.cpp\nFunction: Pusher\nLine: 14\nExpression: Memory allocation error.\n" },
        { "kind 4 is the parameters message", 4, 15,
          "File: tests\\test_error.cpp\nFunction: Pusher\nLine: 15\nExpression: Invalid parameters.\n" },
        { "kind 100 is the file's first message", 100, 16,
          "File: tests\\test_error.cpp\nFunction: Pusher\nLine: 16\nExpression: First message of this file.\n" },
        { "kind 101 is the file's second message", 101, 17,
          "File: tests\\test_error.cpp\nFunction: Pusher\nLine: 17\nExpression: Second message of this file.\n" },
        { "kind 1 is not a valid code", 1, 18,
          "File: tests\\test_error.cpp\nFunction: Pusher\nLine: 18\nExpression: Invalid error code, error "
          "description is not available.\n" },
        { "kind 57 is not a valid code", 57, 65535,
          "File: tests\\test_error.cpp\nFunction: Pusher\nLine: 65535\nExpression: Invalid error code, error "
          "description is not available.\n" },
    };
    for ( const PushCase &c : cases ) {
        ErrorDestroy();
        ASSERT_EQ( ErrorCreate(), SUCCESS );
        ErrorPushCode( ( c.kind << 16 ) | c.line, error_module, "Pusher" );
        // Re-creating before each case makes the tail after the apology hold exactly one frame, or
        // nothing for kind 2.
        EXPECT_EQ( TextAfter( apology ), c.expected ) << c.name;
    }
}

int32_t FailsWithMemory() {
    // Pushes a frame naming this function and its line, with the memory message as its expression;
    // the returned 1 is the failure value PassesItOn checks against SUCCESS.
    ERROR_PUSH( ERROR_KIND_MEMORY );
    return 1;
}

int32_t PassesItOn() {
    if ( FailsWithMemory() != SUCCESS ) {
        // A trace frame has no Expression line, so the outer frame shows only where the failure
        // passed through.
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

TEST_F( ErrorTrace, TraceRunsFromInnermostToOutermostFrame ) {
    ASSERT_EQ( PassesItOn(), 1 );
    std::string text = TextAfter( apology );
    size_t inner = text.find( "Function: FailsWithMemory\n" );
    size_t outer = text.find( "Function: PassesItOn\n" );
    ASSERT_NE( inner, std::string::npos );
    ASSERT_NE( outer, std::string::npos );
    EXPECT_LT( inner, outer );
    // The outer frame must start right after the inner frame's expression line, so nothing is
    // written between the two frames.
    EXPECT_NE( text.find( "Expression: Memory allocation error.\nFile: tests\\test_error.cpp\nFunction: PassesItOn\n" ),
               std::string::npos );
}

TEST_F( ErrorTrace, FormattedFrameWithKindTwoAppearsOnce ) {
    // Writes a whole frame with a free text as its expression; the ERROR_PUSH that follows uses a
    // kind that, like kind 2 in the table above, appends nothing, so the frame is not repeated.
    ErrorAppendTraceEntry( "could not open 'x'", "tests\\test_error.cpp", "Opener", 7 );
    ERROR_PUSH( ERROR_KIND_NONE );
    EXPECT_EQ( TextAfter( apology ),
               "File: tests\\test_error.cpp\nFunction: Opener\nLine: 7\nExpression: could not open 'x'\n" );
}

TEST_F( ErrorTrace, FullTraceKeepsWholePiecesAndStaysWithinItsCapacity ) {
    for ( int i = 0; i < 40; i++ ) {
        ErrorPushCode( ( 4u << 16 ) | (uint32_t)i, error_module, "Filler" );
    }
    std::string text = ErrorText();
    // The kept text is exactly the pieces that fitted, in order; the first piece
    // that did not fit and everything after it are gone.
    std::vector<std::string> pieces = { apology };
    for ( int i = 0; i < 40; i++ ) {
        // The trace appends each of these parts separately and drops any part that does not fit
        // whole, so the model below is cut at the same part boundary.
        for ( const std::string &p : { std::string( "File: " ), std::string( "tests\\test_error.cpp" ),
                                       std::string( "\nFunction: " ), std::string( "Filler" ),
                                       std::string( "\nLine: " ), std::to_string( i ),
                                       std::string( "\nExpression: " ), std::string( "Invalid parameters." ),
                                       std::string( "\n" ) } ) {
            pieces.push_back( p );
        }
    }
    std::string kept;
    size_t next = 0;
    // 719 is the number of characters the trace can hold; a part that would pass it stops the
    // model, just as it stops the trace.
    while ( next < pieces.size() && kept.size() + pieces[ next ].size() <= 719 ) {
        kept += pieces[ next++ ];
    }
    // Without this check a filler too short to overflow would pass the comparison without testing
    // the cut at all.
    ASSERT_LT( next, pieces.size() ) << "the filler must overflow the trace";
    EXPECT_EQ( text, kept );
    // Counted by hand: the apology is 84 characters and each frame with a
    // one-digit line 84, so frames 0 to 6 fill 672; frame 7 then keeps
    // "File: " (678), the module (698), "\nFunction: " (709) and "Filler" (715),
    // and its "\nLine: " would pass 719.
    EXPECT_EQ( text.size(), 715u ) << "the cut moved";
    const std::string end = "Line: 6\nExpression: Invalid parameters.\nFile: tests\\test_error.cpp\nFunction: Filler";
    ASSERT_GE( text.size(), end.size() );
    EXPECT_EQ( text.substr( text.size() - end.size() ), end ) << "the trace is cut after frame 7's function name";
    EXPECT_LE( text.size(), 719u );
    // Once full, even an append that would fit is dropped.
    ErrorAppendText( "x" );
    // The trace stays marked as truncated, so the one-character append is ignored even though four
    // characters of room remain.
    EXPECT_EQ( ErrorText(), text );
}

TEST_F( ErrorTrace, FramesFromManyThreadsNeverInterleave ) {
    ErrorDestroy();
    // A larger text would hide nothing: the cap keeps only the first frames, and
    // they are the ones written while all threads ran.
    ASSERT_EQ( ErrorCreate(), SUCCESS );
    std::vector<std::thread> threads;
    for ( int t = 0; t < 4; t++ ) {
        threads.emplace_back( [ t ] {
            const char *names[] = { "T0", "T1", "T2", "T3" };
            for ( int i = 0; i < 50; i++ ) {
                // The kind is 0, so each push is a plain trace frame "File: …\nFunction: Tn\nLine:
                // 100n\n", and its line number 1000 + t names the thread that wrote it.
                ErrorPushCode( (uint32_t)( 1000 + t ), error_module, names[ t ] );
            }
        } );
    }
    for ( std::thread &t : threads ) t.join();
    std::string text = TextAfter( apology );
    size_t at = 0;
    int frames = 0;
    while ( true ) {
        // Frames are split at "\nLine: " and the newline after it; a frame missing from the end of
        // the cut text simply ends the loop.
        size_t end = text.find( "\nLine: ", at );
        if ( end == std::string::npos ) break;
        size_t line_end = text.find( '\n', end + 1 );
        if ( line_end == std::string::npos ) break;
        std::string frame = text.substr( at, line_end + 1 - at );
        char name[ 8 ];
        int line = 0;
        // %7s reads at most seven characters into the eight-byte name; a frame mixed with parts
        // from another thread fails this match or gives a line that does not fit its name.
        ASSERT_EQ( sscanf( frame.c_str(), "File: tests\\test_error.cpp\nFunction: %7s\nLine: %d\n", name, &line ), 2 )
            << frame;
        EXPECT_EQ( line, 1000 + ( name[ 1 ] - '0' ) ) << frame;
        frames++;
        at = line_end + 1;
    }
    // The 635 characters left after the apology hold at most 12 whole frames of 51 characters, so
    // five is a low floor that still needs several threads' frames to be parsed.
    EXPECT_GE( frames, 5 );
}

// ----------------------------------------------------------------------------
// MLimitedString
// ----------------------------------------------------------------------------

struct LimitedCase {
    const char *name;
    // Capacity in bytes; the text buffer gets one more byte for the terminator.
    int32_t n;
    std::vector<const char *> appends;
    const char *expected_text;
    bool expected_truncated;
    // Text after MLimitedStringDecorateTruncationIfNeeded, which adds "..." only to a truncated
    // record and first cuts the text back until the dots fit within n.
    const char *expected_decorated;
};

TEST( LimitedString, AppendsFitOrAreDroppedForGood ) {
    TestCoreUp();
    // Worked case: with n 5, "abc" fits, "def" would make 6 and is dropped, and decorating cuts
    // back to 5 - 3 = 2 bytes, giving "ab..."; with the two-byte é, n 5 leaves room for two bytes,
    // and "a" plus é would need three, so only "a" stays.
    const LimitedCase cases[] = {
        { "everything fits", 10, { "abc", "def" }, "abcdef", false, "abcdef" },
        { "exactly the capacity fits", 6, { "abc", "def" }, "abcdef", false, "abcdef" },
        { "one byte too many is dropped whole", 5, { "abc", "def" }, "abc", true, "ab..." },
        { "after the first drop a fitting append is ignored", 10, { "abc", "defghijkl", "x" }, "abc", true, "abc..." },
        { "room under three cuts back to make space", 6, { "abcdef", "g" }, "abcdef", true, "abc..." },
        { "cuts back whole UTF-8 characters", 5, { "a\xC3\xA9\xC3\xA9", "z" }, "a\xC3\xA9\xC3\xA9", true, "a..." },
        { "keeps a character that leaves room", 6, { "a\xC3\xA9", "\xC3\xA9\xC3\xA9" }, "a\xC3\xA9", true,
          "a\xC3\xA9..." },
        { "empty appends never truncate", 3, { "", "abc", "" }, "abc", false, "abc" },
        { "null append counts as empty", 3, { nullptr }, "", false, "" },
    };
    for ( const LimitedCase &c : cases ) {
        // A zeroed record has no buffer, so Create allocates one of n + 1 bytes.
        MLimitedString limited = {};
        ASSERT_EQ( MLimitedStringCreate( &limited, c.n ), SUCCESS ) << c.name;
        EXPECT_EQ( limited.text.size_max, c.n + 1 ) << c.name;
        for ( const char *a : c.appends ) MLimitedStringAppend( &limited, a );
        EXPECT_STREQ( MLimitedStringText( &limited ), c.expected_text ) << c.name;
        EXPECT_EQ( limited.truncated, c.expected_truncated ) << c.name;
        MLimitedStringDecorateTruncationIfNeeded( &limited );
        EXPECT_STREQ( MLimitedStringText( &limited ), c.expected_decorated ) << c.name;
        // Whatever was appended or decorated, len never passes the capacity and always matches the
        // terminated text.
        EXPECT_LE( limited.text.len, c.n ) << c.name;
        EXPECT_EQ( limited.text.len, (int32_t)strlen( limited.text.text ) ) << c.name;
        MLimitedStringDestroy( &limited );
        // Destroy clears the pointer, so a second Destroy or a Text call finds no stale buffer.
        EXPECT_EQ( limited.text.text, nullptr ) << c.name;
    }
}

TEST( LimitedString, CreateKeepsTheTextAlreadyThere ) {
    TestCoreUp();
    int64_t total = ThreadManagerGetTotalAllocatedMemory();
    // Brace order is truncated, then text, so the record starts with a heap string Create must
    // take over instead of overwriting.
    MLimitedString shorter = { false, HeapString( "hello" ) };
    ASSERT_EQ( MLimitedStringCreate( &shorter, 20 ), SUCCESS );
    EXPECT_STREQ( MLimitedStringText( &shorter ), "hello" );
    EXPECT_FALSE( shorter.truncated );
    EXPECT_EQ( shorter.text.size_max, 21 );
    MLimitedStringDestroy( &shorter );

    MLimitedString longer = { false, HeapString( "hello world" ) };
    // Five is below "hello world"'s 11 characters, so Create cuts the kept text to "hello" and
    // marks it truncated.
    ASSERT_EQ( MLimitedStringCreate( &longer, 5 ), SUCCESS );
    EXPECT_STREQ( MLimitedStringText( &longer ), "hello" );
    EXPECT_EQ( longer.text.len, 5 );
    EXPECT_TRUE( longer.truncated );
    MLimitedStringDestroy( &longer );
    // The old buffers went back: nothing leaks through the reserve.
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory(), total );
}

TEST( LimitedString, TextOfAnEmptyRecordIsTheSharedEmptyText ) {
    // No TestCoreUp is needed: the record is zeroed and Text returns a shared empty text when
    // there is no buffer.
    MLimitedString limited = {};
    EXPECT_STREQ( MLimitedStringText( &limited ), "" );
}

TEST( LimitedString, DecoratingWithoutRoomForTheDotsIsFatal ) {
    TestCoreUp();
    // With n 2, "abc" is dropped and the record is truncated, but "..." needs 3 bytes, so
    // decorating asserts; EXPECT_EXIT runs this in a child process and reads the assertion box
    // from its standard error.
    EXPECT_EXIT(
        {
            MLimitedString limited = {};
            MLimitedStringCreate( &limited, 2 );
            MLimitedStringAppend( &limited, "abc" );
            MLimitedStringDecorateTruncationIfNeeded( &limited );
        },
        ::testing::ExitedWithCode( 1 ), "Function: MLimitedStringDecorateTruncationIfNeeded" );
}

// ----------------------------------------------------------------------------
// Back-trace and the assertion handler
// ----------------------------------------------------------------------------

bool IsHexAddress( const std::string &word ) {
    // Requires "0x" and at least one digit; only upper-case hex passes, the same form as the
    // "%llX" used for the module base below.
    if ( word.size() < 3 || word.compare( 0, 2, "0x" ) != 0 ) return false;
    for ( size_t i = 2; i < word.size(); i++ ) {
        char ch = word[ i ];
        if ( !( ( ch >= '0' && ch <= '9' ) || ( ch >= 'A' && ch <= 'F' ) ) ) return false;
    }
    return true;
}

TEST_F( ErrorTrace, BackTraceGivesTheModuleBaseAndBlankSeparatedAddresses ) {
    // Both strings start as "stale" so the test shows the call replaces old contents instead of
    // appending to them.
    MString base = HeapString( "stale" );
    MString trace = HeapString( "stale" );
    ASSERT_EQ( GetStackBackTraceInformation( &base, &trace ), SUCCESS );
    char expected[ 32 ];
    snprintf( expected, sizeof( expected ), "0x%llX", (unsigned long long)SysDebugModuleBase() );
    EXPECT_STREQ( base.text, expected );
    EXPECT_NE( SysDebugModuleBase(), 0u );
    std::string words = trace.text;
    ASSERT_FALSE( words.empty() );
    EXPECT_NE( words.front(), ' ' );
    EXPECT_NE( words.back(), ' ' );
    // Together with the checks above this means the words are separated by single blanks, so
    // splitting on ' ' yields no empty word.
    EXPECT_EQ( words.find( "  " ), std::string::npos );
    size_t at = 0;
    int count = 0;
    // Because the last character is not a blank, the final word ends at words.size() and at then
    // becomes size() + 1, which ends the loop.
    while ( at <= words.size() ) {
        size_t end = words.find( ' ', at );
        if ( end == std::string::npos ) end = words.size();
        EXPECT_TRUE( IsHexAddress( words.substr( at, end - at ) ) ) << words.substr( at, end - at );
        count++;
        at = end + 1;
    }
    EXPECT_GE( count, 2 );
    TrackedFree( base.text );
    TrackedFree( trace.text );

    // The module base is optional.
    MString only_trace = HeapString( "" );
    // A null base must be accepted and the trace still filled.
    EXPECT_EQ( GetStackBackTraceInformation( nullptr, &only_trace ), SUCCESS );
    EXPECT_GT( only_trace.len, 0 );
    TrackedFree( only_trace.text );
}

// The "assertion_info" object of the event data, checked for its six members
// in order; returns the member texts (line as decimal).
std::vector<std::string> AssertionInfoMembers() {
    std::vector<std::string> out;
    const JsonValue *info = nullptr;
    MString problem;
    MStringInit( &problem );
    // problem gathers the text of any failed lookup, so a single emptiness check after the loop
    // covers every member read.
    EXPECT_EQ( JsonObjectGetObject( ErrorAssertionEventData(), "assertion_info", &info, &problem ), SUCCESS );
    EXPECT_TRUE( MStringIsEmpty( &problem ) );
    if ( info == nullptr ) return out;
    const char *keys[] = { "filename", "line", "function", "expression", "module_base", "stack_backtrace" };
    EXPECT_EQ( JsonLength( info ), 6 );
    // Bounded by both six and the real length so a shorter object is reported once by the check
    // above instead of being read past its end.
    for ( int i = 0; i < 6 && i < JsonLength( info ); i++ ) {
        int32_t length = 0;
        const char *key = JsonObjectGetKey( info, i, &length );
        EXPECT_EQ( std::string( key, (size_t)length ), keys[ i ] );
        // Member 1, "line", is the only number, and it is read as an integer and turned back into
        // decimal text for comparison.
        if ( i == 1 ) {
            int32_t number = -1;
            EXPECT_EQ( JsonObjectGetNumberFX( info, "line", &number, &problem ), SUCCESS );
            out.push_back( std::to_string( number ) );
        } else {
            MString text;
            MStringInit( &text );
            EXPECT_EQ( JsonObjectGetStringDefaultEmpty( info, keys[ i ], &text, &problem ), SUCCESS );
            out.push_back( MStringText( &text ) );
            MStringDestroy( &text );
        }
    }
    EXPECT_TRUE( MStringIsEmpty( &problem ) ) << MStringText( &problem );
    MStringDestroy( &problem );
    return out;
}

TEST_F( ErrorTrace, CreateReservesTheAssertionEventWithBlankPlaceholders ) {
    // Create fills each text member with 719 blanks, the same count as the trace capacity, and the
    // line with 0.
    std::string blanks( 719, ' ' );
    std::vector<std::string> expected = { blanks, "0", blanks, blanks, blanks, blanks };
    EXPECT_EQ( AssertionInfoMembers(), expected );
}

TEST_F( ErrorTrace, PostingFillsTheAssertionEvent ) {
    MString base = HeapString( "0x1000" );
    MString trace = HeapString( "0x1 0x2" );
    EXPECT_EQ( ErrorPostAssertionInfo( "a == b", "common\\cs_thing.cpp", "Thing", 42, &base, &trace ), SUCCESS );
    std::vector<std::string> expected = { "common\\cs_thing.cpp", "42", "Thing", "a == b", "0x1000", "0x1 0x2" };
    EXPECT_EQ( AssertionInfoMembers(), expected );
    // Null strings read as empty.
    EXPECT_EQ( ErrorPostAssertionInfo( "0", "f", "g", 1, nullptr, nullptr ), SUCCESS );
    expected = { "f", "1", "g", "0", "", "" };
    EXPECT_EQ( AssertionInfoMembers(), expected );
    TrackedFree( base.text );
    TrackedFree( trace.text );
}

TEST_F( ErrorTrace, PostingWithoutCreatedEventFailsWithAFrame ) {
    ErrorDestroy();
    // Without the event created by ErrorCreate the post returns 1 and pushes a frame; re-creating
    // keeps the trace usable for the end of the test.
    EXPECT_EQ( ErrorPostAssertionInfo( "0", "f", "g", 1, nullptr, nullptr ), 1 );
    ASSERT_EQ( ErrorCreate(), SUCCESS );
}

void AlwaysFails() {
    M_ASSERT( 0 );
}

// The two frames left by PassesItOn must appear in the box before the assertion's own frame, in
// the order they were pushed.
TEST_F( ErrorTrace, AssertionShowsTheTraceAndEndsWithCodeOne ) {
    ASSERT_EQ( PassesItOn(), 1 );
    // In the pattern "tests." matches the backslash of the file name; the box is printed as its
    // caption line, then its text, then a newline.
    EXPECT_EXIT( AlwaysFails(), ::testing::ExitedWithCode( 1 ),
                 "^Unexpected error\nI am terribly sorry, but Veldmoor encountered a critical error and will now "
                 "close\\.\n\n"
                 "File: tests.test_error\\.cpp\nFunction: FailsWithMemory\nLine: [0-9]+\nExpression: Memory "
                 "allocation error\\.\n"
                 "File: tests.test_error\\.cpp\nFunction: PassesItOn\nLine: [0-9]+\n"
                 "File: tests.test_error\\.cpp\nFunction: AlwaysFails\nLine: [0-9]+\nExpression: 0\n"
                 "Module base: 0x[0-9A-F]+\nStack backtrace: 0x[0-9A-F]+( 0x[0-9A-F]+)*\n$" );
}

// With the trace destroyed there is no apology; posting the assertion event fails, pushes a frame
// of its own, and the handler ends with recursion reason 1.
TEST_F( ErrorTrace, AssertionBeforeCreationStillShowsItsFrame ) {
    EXPECT_EXIT(
        {
            ErrorDestroy();
            AlwaysFails();
        },
        ::testing::ExitedWithCode( 1 ),
        "^Unexpected error\nFile: tests.test_error\\.cpp\nFunction: AlwaysFails\n(.|\n)*Function: "
        "ErrorPostAssertionInfo\n(.|\n)*\nRecursive assertion in the handler \\(1\\)\nRecursive or multiple "
        "assertion failure, the information about this problem may not have been sent to the developer\\.\n$" );
}

// The box text must hold at most 719 characters and end in "..." once the
// trace overflowed.
bool BoxTextIsCappedAndDecorated( const std::string &err ) {
    // Strips the caption line and the final newline; the size test comes before the "..." compare,
    // so a text shorter than 700 characters never reaches a compare at size() - 3.
    const std::string caption = "Unexpected error\n";
    size_t at = err.find( caption );
    if ( at == std::string::npos || err.empty() || err.back() != '\n' ) return false;
    std::string text = err.substr( at + caption.size(), err.size() - at - caption.size() - 1 );
    // The lower bound of 700 makes sure the trace was really filled, since a short text could not
    // show the cut.
    return text.size() <= 719 && text.size() >= 700 && text.compare( text.size() - 3, 3, "..." ) == 0 &&
           text.compare( 0, strlen( apology ), apology ) == 0;
}

// EXPECT_EXIT accepts a matcher on the child's standard error, which lets the cap be checked
// without writing the whole text as a regular expression.
class CappedBoxMatcher : public ::testing::MatcherInterface<const std::string &> {
  public:
    bool MatchAndExplain( const std::string &err, ::testing::MatchResultListener * ) const override {
        return BoxTextIsCappedAndDecorated( err );
    }
    void DescribeTo( std::ostream *os ) const override {
        *os << "a box text of at most 719 characters ending in \"...\"";
    }
};

TEST_F( ErrorTrace, OverflowingTraceIsCutToItsCapacityWithDots ) {
    EXPECT_EXIT(
        {
            for ( int i = 0; i < 40; i++ ) ErrorPushCode( ( 4u << 16 ) | (uint32_t)i, error_module, "Filler" );
            AlwaysFails();
        },
        ::testing::ExitedWithCode( 1 ), ::testing::MakeMatcher( new CappedBoxMatcher ) );
}

int32_t HookThatAsserts( MString * ) {
    // An assertion raised while the handler runs the hook, so the handler is entered a second
    // time.
    M_ASSERT( 1 == 2 );
    return 0;
}

int32_t HookThatFails( MString * ) {
    // A non-zero result with no message is what leads to recursion reason 2 below.
    return 1;
}

int32_t HookThatComplains( MString *error ) {
    // The hook writes into the reserved text the handler gives it.
    if ( error->size_max != 720 ) return 1;
    const char message[] = "could not save the replays";
    // sizeof copies the terminator too, and len is set by hand because the hook writes the buffer
    // directly.
    memcpy( error->text, message, sizeof( message ) );
    error->len = (int32_t)strlen( message );
    return 0;
}

TEST_F( ErrorTrace, AssertionInsideTheHookTakesTheRecursivePath ) {
    // The hook runs only after the assertion is posted, so its own assertion arrives while the
    // first is still being handled and gives reason 3.
    EXPECT_EXIT(
        {
            ErrorSetAssertionHook( HookThatAsserts );
            AlwaysFails();
        },
        ::testing::ExitedWithCode( 1 ),
        // The nested assertion adds only the closing line: the handler that was
        // interrupted is not trusted to run again.
        "^Recursive assertion in the handler \\(3\\)\nI am terribly sorry(.|\n)*Function: AlwaysFails\nLine: "
        "[0-9]+\nExpression: 0\n\nRecursive or multiple assertion failure, the information about this problem may "
        "not have been sent to the developer\\.\n$" );
}

TEST_F( ErrorTrace, FailingHookShowsTheSecondRecursiveBox ) {
    EXPECT_EXIT(
        {
            ErrorSetAssertionHook( HookThatFails );
            AlwaysFails();
        },
        ::testing::ExitedWithCode( 1 ),
        "Unexpected error\n(.|\n)*\nRecursive assertion in the handler \\(2\\)\nRecursive or multiple assertion "
        "failure, the information about this problem may not have been sent to the developer\\.\n$" );
}

TEST_F( ErrorTrace, HookProblemsAreShownInTheirOwnBox ) {
    // A hook that returns 0 but leaves a message makes the handler show a second box holding that
    // message after its caption.
    EXPECT_EXIT(
        {
            ErrorSetAssertionHook( HookThatComplains );
            AlwaysFails();
        },
        ::testing::ExitedWithCode( 1 ),
        "Unexpected error\n(.|\n)*\nError in the assertion handler\ncould not save the replays\n$" );
}

TEST_F( ErrorTrace, SecondAssertionFromAnotherThreadEndsTheProcessToo ) {
    EXPECT_EXIT(
        {
            ErrorSetAssertionHook( []( MString * ) -> int32_t {
                // A second thread asserts while the first thread's handler waits in the hook, and
                // this too ends the process with reason 3.
                std::thread other( [] { AlwaysFails(); } );
                other.join();
                return 0;
            } );
            AlwaysFails();
        },
        ::testing::ExitedWithCode( 1 ), "^Recursive assertion in the handler \\(3\\)\n" );
}

TEST_F( ErrorTrace, NullModuleEntryIsItselfAnAssertion ) {
    // Only the file name and a null follow, so kind 100 reads the null as its message and the push
    // itself asserts.
    static const error_module_t short_module[] = { "tests\\short.cpp", nullptr };
    EXPECT_EXIT( ErrorPushCode( ( 100u << 16 ) | 3, short_module, "Pusher" ), ::testing::ExitedWithCode( 1 ),
                 "Function: ErrorPushCode\nLine: [0-9]+\nExpression: true_err_message\n" );
}

// ----------------------------------------------------------------------------
// Message boxes (headless: standard error and the thread's log)
// ----------------------------------------------------------------------------

struct BoxCase {
    const char *name;
    const char *text;
    const char *caption;
    int32_t expected_result;
    std::string expected_stderr;
};

TEST( MessageBox, HeadlessBoxesGoToStandardError ) {
    TestCoreUp();
    // The expected outputs assume the headless path, where a box is printed to standard error
    // instead of shown.
    ASSERT_NE( getenv( "VELDMOOR_HEADLESS" ), nullptr ) << "the suite runs headless";
    // Invalid UTF-8 in either the caption or the text, overlong forms included, makes the call
    // return 1 and print nothing.
    const BoxCase cases[] = {
        { "caption then text", "Something happened.", "Notice", 0, "Notice\nSomething happened.\n" },
        { "null caption reads as Error", "Text", nullptr, 0, "Error\nText\n" },
        { "null text reads as empty", nullptr, "Caption", 0, "Caption\n\n" },
        { "UTF-8 passes unchanged", "Caf\xC3\xA9", "\xE2\x9C\x93", 0, "\xE2\x9C\x93\nCaf\xC3\xA9\n" },
        { "invalid text shows nothing", "bad \xC3(", "Caption", 1, "" },
        { "invalid caption shows nothing", "Text", "\xFF", 1, "" },
        { "overlong form shows nothing", "\xC0\xAF", "Caption", 1, "" },
    };
    for ( const BoxCase &c : cases ) {
        ::testing::internal::CaptureStderr();
        int32_t result = LogMessageBox( c.text, c.caption );
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ( result, c.expected_result ) << c.name;
        EXPECT_EQ( err, c.expected_stderr ) << c.name;
    }
}

TEST( MessageBox, LongTextsAreCutToWholeCharacters ) {
    TestCoreUp();
    std::string text;
    // 3100 two-byte characters are 6200 bytes; the box keeps 2999 whole characters, 5998 bytes,
    // and cuts the 400-character caption to 299.
    for ( int i = 0; i < 3100; i++ ) text += "\xC3\xA9";
    std::string caption( 400, 'c' );
    ::testing::internal::CaptureStderr();
    EXPECT_EQ( LogMessageBox( text.c_str(), caption.c_str() ), 0 );
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string expected_text;
    for ( int i = 0; i < 2999; i++ ) expected_text += "\xC3\xA9";
    EXPECT_EQ( err, std::string( 299, 'c' ) + "\n" + expected_text + "\n" );
}

TEST( MessageBox, HeadlessBoxIsCopiedToTheThreadLog ) {
    TestCoreUp();
    std::string path = TestTempDir() + "/box.log";
    FILE *log = fopen( path.c_str(), "w+" );
    ASSERT_NE( log, nullptr );
    // The headless box is also written to the file enabled for the calling thread.
    MThreadEnableLogfile( log );
    ::testing::internal::CaptureStderr();
    LogMessageBox( "Logged text", "Logged caption" );
    ::testing::internal::GetCapturedStderr();
    // Disabling before rewinding stops further writes to the file while it is read back.
    MThreadDisableLogfile();
    rewind( log );
    char buffer[ 128 ] = {};
    // Reads at most 127 bytes, keeping the zeroed last byte of the buffer free.
    size_t read = fread( buffer, 1, sizeof( buffer ) - 1, log );
    fclose( log );
    EXPECT_EQ( std::string( buffer, read ), "Logged caption\nLogged text\n" );
}

}  // namespace
