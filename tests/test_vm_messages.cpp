// Text and message instructions on hand-assembled code in the base test host:
// text variables, the formats of numbers and fractionals, "capitalize" and
// "is_empty", the thread's message and its two outlets, failing callbacks,
// and the text limit.
#include "vm_base_test_host.h"

#include <cmath>
#include <limits>

#include "cs_vm_messages.h"

using namespace vm_test;

namespace {

// Empty fixture over VmBaseTest; every test below builds a fresh Host for each case, so no text,
// message or shown output carries from one case into the next.
class VmMessagesTest : public VmBaseTest {};

// Each case runs one two-operand instruction whose first operand is the text that changes and
// whose second is the source, then reads the first back; empty texts are tried on both sides.
TEST_F( VmMessagesTest, TextVariables ) {
    const struct {
        const char *fault;
        int32_t opcode;
        std::string a;
        std::string b;
        std::string result;
    } cases[] = {
        { "set text", VM_OP_SET_TEXT, "old", "new", "new" },
        { "set text to empty", VM_OP_SET_TEXT, "old", "", "" },
        { "append text", VM_OP_APPEND_TEXT, "abc", "def", "abcdef" },
        { "append to an empty text", VM_OP_APPEND_TEXT, "", "def", "def" },
        { "append an empty text", VM_OP_APPEND_TEXT, "abc", "", "abc" },
    };
    for ( const auto &c : cases ) {
        Host host;
        const int32_t a = host.Text( c.a );
        // The words are opcode, target operand, source operand, then INSTR_RETURN to end the
        // script; the fault string names the case that failed.
        ASSERT_EQ( host.Execute( { c.opcode, a, host.Text( c.b ), INSTR_RETURN } ), SUCCESS ) << c.fault;
        EXPECT_EQ( host.TextOf( a ), c.result ) << c.fault;
    }
}

// The same operand is both target and source. After the append, SET_TEXT copies the text onto
// itself, which must leave it as it is, so every case ends as text + text: "abab", "" and 10,000
// x's.
TEST_F( VmMessagesTest, AppendTextToItselfGivesTheTextTwice ) {
    for ( const std::string &text : { std::string( "ab" ), std::string( "" ), std::string( 5000, 'x' ) } ) {
        Host host;
        const int32_t a = host.Text( text );
        ASSERT_EQ( host.Execute( { VM_OP_APPEND_TEXT, a, a, VM_OP_SET_TEXT, a, a, INSTR_RETURN } ), SUCCESS );
        EXPECT_EQ( host.TextOf( a ), text + text ) << "length " << text.size();
    }
}

// -2147483647 - 1 keeps the smallest int32 as an int, because the literal 2147483648 does not fit
// an int. Fractionals get exactly three decimals: 1.5 gives "1.500", and -0.0005f gives "-0.001"
// because the nearest float lies just beyond -0.0005. Infinity gives "inf", and the largest float
// is written out in all its digits.
TEST_F( VmMessagesTest, NumbersAndFractionalsAppendedToTexts ) {
    const struct {
        const char *fault;
        int32_t opcode;
        int32_t number;
        float fractional;
        std::string result;
    } cases[] = {
        { "number", VM_OP_APPEND_NUMBER, 42, 0, "x42" },
        { "negative number", VM_OP_APPEND_NUMBER, -2147483647 - 1, 0, "x-2147483648" },
        { "fractional not with three decimals", VM_OP_APPEND_FRACTIONAL, 0, 1.5f, "x1.500" },
        { "fractional rounding", VM_OP_APPEND_FRACTIONAL, 0, -0.0005f, "x-0.001" },
        { "infinite fractional", VM_OP_APPEND_FRACTIONAL, 0, std::numeric_limits<float>::infinity(), "xinf" },
        { "largest fractional", VM_OP_APPEND_FRACTIONAL, 0, std::numeric_limits<float>::max(),
          "x340282346638528859811704183484516925440.000" },
    };
    for ( const auto &c : cases ) {
        Host host;
        const int32_t a = host.Text( "x" );
        // The second operand matches the opcode: an int operand for APPEND_NUMBER, a float operand
        // for APPEND_FRACTIONAL.
        const int32_t b = c.opcode == VM_OP_APPEND_NUMBER ? host.Int( c.number ) : host.Float( c.fractional );
        ASSERT_EQ( host.Execute( { c.opcode, a, b, INSTR_RETURN } ), SUCCESS ) << c.fault;
        EXPECT_EQ( host.TextOf( a ), c.result ) << c.fault;
    }
}

// The fault strings describe the wrong result each case guards against. Leading spaces are
// skipped, and only the first byte after them changes, and only when it is a lower-case ASCII
// letter. A tab is not skipped, so it is the first byte and nothing changes. Digits, bytes above
// 127, all-space texts and empty texts are left as they were.
TEST_F( VmMessagesTest, CapitalizeLooksAtTheFirstByteAfterSpaces ) {
    const struct {
        const char *fault;
        std::string text;
        std::string result;
    } cases[] = {
        { "word", "hello", "Hello" },
        { "leading spaces not skipped", "  hello", "  Hello" },
        { "a digit changed", "9lives", "9lives" },
        { "a byte above 127 changed", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9" },
        { "already upper case", "Hello", "Hello" },
        { "a tab counted as a space", "\thello", "\thello" },
        { "only spaces", "   ", "   " },
        { "empty", "", "" },
    };
    for ( const auto &c : cases ) {
        Host host;
        const int32_t a = host.Text( c.text );
        ASSERT_EQ( host.Execute( { VM_OP_CAPITALIZE, a, INSTR_RETURN } ), SUCCESS ) << c.fault;
        EXPECT_EQ( host.TextOf( a ), c.result ) << c.fault;
    }
}

// Only the empty text sets test to 1; a single space counts as not empty.
TEST_F( VmMessagesTest, IsEmptySetsTheTest ) {
    const struct {
        std::string text;
        int32_t test;
    } cases[] = { { "", 1 }, { " ", 0 }, { "a", 0 } };
    for ( const auto &c : cases ) {
        Host host;
        // The thread's test flag starts at the opposite of the expected value, so the case passes
        // only if IS_EMPTY writes the flag.
        ASSERT_EQ( host.ExecuteWithTest( { VM_OP_IS_EMPTY, host.Text( c.text ), INSTR_RETURN }, 1 - c.test ), SUCCESS );
        EXPECT_EQ( host.thread.test, c.test ) << "'" << c.text << "'";
    }
}

// Pieces gather in thread.message with no separators, and each SHOW_MESSAGE outputs the message
// and then empties it. The first show is "12", "34", "1.500000" (six decimals here, against three
// for APPEND_FRACTIONAL), " and" and "\n"; the second show holds only "second".
TEST_F( VmMessagesTest, MessageBitsAreShownTogetherThenCleared ) {
    Host host;
    const std::vector<int32_t> words = {
        VM_OP_MESSAGE_NUMBER, host.Int( 12 ),
        VM_OP_MESSAGE_NUMBER, host.Int( 34 ),
        VM_OP_MESSAGE_FRACTIONAL, host.Float( 1.5f ),
        VM_OP_MESSAGE_TEXT, host.Text( " and" ),
        VM_OP_MESSAGE_NEW_LINE,
        VM_OP_SHOW_MESSAGE,
        VM_OP_MESSAGE_TEXT, host.Text( "second" ),
        VM_OP_SHOW_MESSAGE,
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    EXPECT_EQ( host.shown, "12341.500000 and\nsecond" );
    EXPECT_TRUE( MStringIsEmpty( &host.thread.message ) );
}

// Text put into the message before MSGCLEAR never reaches the output.
TEST_F( VmMessagesTest, MsgClearEmptiesTheMessage ) {
    Host host;
    ASSERT_EQ( host.Execute( { VM_OP_MESSAGE_TEXT, host.Text( "dropped" ), VM_OP_MSGCLEAR, VM_OP_MESSAGE_TEXT,
                               host.Text( "kept" ), VM_OP_SHOW_MESSAGE, INSTR_RETURN } ),
               SUCCESS );
    EXPECT_EQ( host.shown, "kept" );
}

// Each MSGLOG writes the message plus a new line to the log and then empties the message, so the
// second MSGLOG logs only "\n". Nothing goes to the shown output.
TEST_F( VmMessagesTest, MsgLogWritesALineAndClears ) {
    Host host;
    ASSERT_EQ( host.Execute( { VM_OP_MESSAGE_TEXT, host.Text( "abc" ), VM_OP_MSGLOG, VM_OP_MSGLOG, INSTR_RETURN } ),
               SUCCESS );
    EXPECT_EQ( host.logged, "abc\n\n" );
    EXPECT_EQ( host.shown, "" );
    EXPECT_TRUE( MStringIsEmpty( &host.thread.message ) );
}

// Both outlets are set to fail, so either opcode fails. The failing instruction makes Run report a
// failure and leaves the message intact.
TEST_F( VmMessagesTest, FailingOutletsFailTheInstructionAndKeepTheMessage ) {
    for ( int32_t opcode : { VM_OP_SHOW_MESSAGE, VM_OP_MSGLOG } ) {
        Host host;
        host.fail_show = true;
        host.fail_log = true;
        host.Start( host.Script( { VM_OP_MESSAGE_TEXT, host.Text( "still here" ), opcode, INSTR_RETURN } ) );
        EXPECT_NE( host.Run(), SUCCESS ) << "opcode " << opcode;
        EXPECT_STREQ( MStringText( &host.thread.message ), "still here" ) << "opcode " << opcode;
    }
}

// The first Run stops at YIELD with "one" still in the message and nothing shown; the second Run
// continues at SHOW_MESSAGE and shows it.
TEST_F( VmMessagesTest, MessageSurvivesAWait ) {
    Host host;
    host.Start( host.Script( { VM_OP_MESSAGE_TEXT, host.Text( "one" ), VM_OP_YIELD, VM_OP_SHOW_MESSAGE, INSTR_RETURN } ) );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.shown, "" );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.shown, "one" );
}

// A text may grow only while len + extra stays at or below 65,536; for example 32,768 + 32,768
// fits but 32,769 + 32,769 = 65,538 does not. extra is 64-bit, so an append longer than the limit
// can be checked without overflow.
TEST_F( VmMessagesTest, TextLimitIsCheckedBeforeGrowing ) {
    MString text;
    MStringInit( &text );
    const struct {
        int32_t len;
        int64_t extra;
        bool fits;
    } cases[] = {
        { 0, 10, true },
        { 65536 - 10, 10, true },   // exactly 65,536 bytes is allowed
        { 65536 - 10, 11, false },  // one byte more is not
        { 65536, 0, true },
        { 65536, 1, false },
        { 0, 65537, false },        // a long literal appended to an empty text
        { 32769, 32769, false },    // doubling past the limit
        { 32768, 32768, true },
    };
    for ( const auto &c : cases ) {
        // Only len is set; the text stays empty.
        text.len = c.len;  // only the length is read
        EXPECT_EQ( VmTextCanGrow( &text, c.extra ), c.fits ) << c.len << " + " << c.extra;
    }
}

}  // namespace

namespace {

// Every base instruction that grows a text or the message stops at 65,536
// bytes with a script error, and leaves the text as it was.
TEST_F( VmMessagesTest, GrowingPastTheTextLimitIsAScriptError ) {
    // "full" is exactly at the limit and "almost" is one byte short. From "almost", a one-byte
    // append ("y" or a new line) fits, but the two bytes of "12" do not; from "full", nothing
    // fits.
    const std::string full( 65536, 'x' );
    const std::string almost( 65535, 'x' );
    const struct {
        const char *fault;
        int32_t opcode;
        bool message;        // grows the thread's message rather than operand 1
        std::string before;  // the text or message before
        bool fits;
    } cases[] = {
        { "append text up to the limit", VM_OP_APPEND_TEXT, false, almost, true },
        { "append text past the limit", VM_OP_APPEND_TEXT, false, full, false },
        { "append number past the limit", VM_OP_APPEND_NUMBER, false, almost, false },
        { "append fractional past the limit", VM_OP_APPEND_FRACTIONAL, false, full, false },
        { "message text past the limit", VM_OP_MESSAGE_TEXT, true, full, false },
        { "message number past the limit", VM_OP_MESSAGE_NUMBER, true, almost, false },
        { "message fractional past the limit", VM_OP_MESSAGE_FRACTIONAL, true, full, false },
        { "message new line up to the limit", VM_OP_MESSAGE_NEW_LINE, true, almost, true },
        { "message new line past the limit", VM_OP_MESSAGE_NEW_LINE, true, full, false },
    };
    for ( const auto &c : cases ) {
        Host host;
        const int32_t text = host.Text( c.before );
        // The operand adds a known number of bytes: the text "y" adds 1 and the number 12 adds 2.
        // The float 1.0 is used only from "full", where any growth is too much.
        const int32_t operand = c.opcode == VM_OP_APPEND_TEXT || c.opcode == VM_OP_MESSAGE_TEXT ? host.Text( "y" )
                                : c.opcode == VM_OP_APPEND_NUMBER || c.opcode == VM_OP_MESSAGE_NUMBER ? host.Int( 12 )
                                                                                                      : host.Float( 1.0f );
        std::vector<int32_t> code;
        // The message is filled by the thread itself (a run starts with an
        // empty one).
        if ( c.opcode == VM_OP_MESSAGE_NEW_LINE ) {
            // MESSAGE_NEW_LINE takes no operand, so the message is first filled from the before
            // text and the new line follows alone.
            code = { VM_OP_MESSAGE_TEXT, text, c.opcode, INSTR_RETURN };
        } else if ( c.message ) {
            // Filling the message from "full" with MESSAGE_TEXT reaches exactly 65,536 and still
            // fits; only the next opcode goes past the limit.
            code = { VM_OP_MESSAGE_TEXT, text, c.opcode, operand, INSTR_RETURN };
        } else {
            code = { c.opcode, text, operand, INSTR_RETURN };
        }
        // Execute still returns SUCCESS: going past the limit is a script error that appears in
        // the shown output, not a failure of the run.
        ASSERT_EQ( SUCCESS, host.Execute( code ) ) << c.fault;
        // The measured length is the message for message cases and operand 1's text otherwise.
        const size_t length = c.message ? (size_t)host.thread.message.len : host.TextOf( text ).size();
        if ( c.fits ) {
            EXPECT_EQ( 65536u, length ) << c.fault;
            EXPECT_EQ( std::string::npos, host.shown.find( "text is too long" ) ) << c.fault;
        } else {
            EXPECT_NE( std::string::npos, host.shown.find( "text is too long" ) ) << c.fault << ": " << host.shown;
            // A refused growth leaves the length at its value before, with nothing partly
            // appended.
            EXPECT_EQ( c.before.size(), length ) << c.fault << ": nothing grows";
        }
    }
}

}  // namespace
