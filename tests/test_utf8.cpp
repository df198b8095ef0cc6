// UTF-8 decoding forwards and backwards, encoding and character counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cs_error.h"
#include "cs_utf8.h"
#include "test_support.h"

namespace {

class Utf8Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style makes each EXPECT_EXIT child run the test binary again up to the
        // fatal call, so the death checks below run in a fresh process.
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        TestCoreUp();
    }
};

// One forward-decode row; bytes is a std::string so that embedded NUL bytes count in size() and
// the end bound covers them.
struct DecodeCase {
    const char *name;
    std::string bytes;
    bool valid;
    uint32_t value;     // when valid
    size_t consumed;    // bytes the cursor moves
};

// Each row decodes one sequence bounded by its own length.
const DecodeCase decode_cases[] = {
    { "ascii_byte_is_itself", "A", true, 0x41, 1 },
    { "nul_byte_reads_as_zero_with_success", std::string( "\0", 1 ), true, 0, 1 },
    { "two_byte_lowest", "\xC2\x80", true, 0x80, 2 },
    { "two_byte_highest", "\xDF\xBF", true, 0x7FF, 2 },
    { "three_byte_lowest", "\xE0\xA0\x80", true, 0x800, 3 },
    { "three_byte_highest", "\xEF\xBF\xBF", true, 0xFFFF, 3 },
    { "surrogate_is_not_rejected", "\xED\xA0\x80", true, 0xD800, 3 },
    { "four_byte_lowest", "\xF0\x90\x80\x80", true, 0x10000, 4 },
    { "four_byte_unicode_max", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4 },
    { "lead_f5_decodes_past_unicode", "\xF5\x80\x80\x80", true, 0x140000, 4 },
    { "lead_f7_decodes_up_to_1fffff", "\xF7\xBF\xBF\xBF", true, 0x1FFFFF, 4 },
    { "stray_continuation_rejected", "\x80", false, 0, 1 },
    { "stray_continuation_bf_rejected", "\xBF", false, 0, 1 },
    { "lead_f8_rejected", "\xF8\x88\x80\x80\x80", false, 0, 1 },
    { "lead_ff_rejected", "\xFF", false, 0, 1 },
    { "overlong_two_byte_c0_rejected", "\xC0\x80", false, 0, 2 },
    { "overlong_two_byte_c1_rejected", "\xC1\xBF", false, 0, 2 },
    { "overlong_three_byte_rejected", "\xE0\x9F\xBF", false, 0, 3 },
    { "overlong_four_byte_rejected", "\xF0\x8F\xBF\xBF", false, 0, 4 },
    { "continuation_past_range_end_is_missing", "\xC3", false, 0, 1 },
    { "second_continuation_past_range_end_is_missing", "\xE2\x82", false, 0, 2 },
    { "non_continuation_in_sequence_not_consumed", "\xE2\x41\x82", false, 0, 1 },
    { "nul_inside_sequence_not_consumed", std::string( "\xC3\0", 2 ), false, 0, 1 },
};

// Each row reads one code point with the end set to the row's own length. On rejection the value
// must be 0, and the cursor moves only over the bytes that belonged to the attempt. For example,
// with E2 41 82 it stops after E2, so the next read would start at 'A'.
TEST_F( Utf8Test, DecodeTable ) {
    for ( const DecodeCase &c : decode_cases ) {
        SCOPED_TRACE( c.name );
        const char *begin = c.bytes.data();
        const char *cursor = begin;
        // Preset to the opposite of the expected flag, so a decoder that never writes success
        // fails the check.
        bool success = !c.valid;
        uint32_t value = Utf8ArrayReadCodePoint( &cursor, begin + c.bytes.size(), &success );
        EXPECT_EQ( success, c.valid );
        EXPECT_EQ( value, c.valid ? c.value : 0u );
        EXPECT_EQ( (size_t)( cursor - begin ), c.consumed );
    }
}

// A cursor that already equals the end is an ordinary end of text: 0 with success, and no
// movement.
TEST_F( Utf8Test, ReadAtEndGivesZeroWithSuccessAndDoesNotMove ) {
    const char text[] = "a";
    const char *cursor = text + 1;
    bool success = false;
    EXPECT_EQ( Utf8ArrayReadCodePoint( &cursor, text + 1, &success ), 0u );
    EXPECT_TRUE( success );
    EXPECT_EQ( cursor, text + 1 );
}

// With no end pointer the NUL terminator ends the text. The NUL is consumed: C3 B1 gives 0xF1 in
// two bytes, 'z' takes one, and the NUL read leaves the cursor at text + 4, one past it. A bounded
// read at its end does not move at all.
TEST_F( Utf8Test, UnboundedEndStopsAtNul ) {
    const char text[] = "\xC3\xB1z";
    const char *cursor = text;
    bool success = false;
    EXPECT_EQ( Utf8ArrayReadCodePoint( &cursor, UTF8_END_UNBOUNDED, &success ), 0xF1u );
    EXPECT_EQ( Utf8ArrayReadCodePoint( &cursor, UTF8_END_UNBOUNDED, &success ), (uint32_t)'z' );
    EXPECT_EQ( Utf8ArrayReadCodePoint( &cursor, UTF8_END_UNBOUNDED, &success ), 0u );
    EXPECT_TRUE( success );
    EXPECT_EQ( cursor, text + 4 );
}

// A cursor beyond the end bound stops the process with exit code 1; the empty pattern accepts any
// message.
TEST_F( Utf8Test, CursorPastEndIsFatal ) {
    const char text[] = "ab";
    EXPECT_EXIT(
        {
            const char *cursor = text + 2;
            bool success;
            Utf8ArrayReadCodePoint( &cursor, text + 1, &success );
        },
        ::testing::ExitedWithCode( 1 ), "" );
}

struct ReverseCase {
    const char *name;
    std::string bytes;  // the cursor starts at the last byte
    bool valid;
    uint32_t value;
    ptrdiff_t cursor_after;  // index relative to the start; -1 is one before
};

const ReverseCase reverse_cases[] = {
    { "ascii_last_byte", "xA", true, 0x41, 0 },
    { "two_byte_character", "x\xC3\xB1", true, 0xF1, 0 },
    { "three_byte_character_at_origin", "\xE2\x82\xAC", true, 0x20AC, -1 },
    { "four_byte_character", "\xF0\x9F\x98\x80", true, 0x1F600, -1 },
    { "lone_continuation_at_origin_rejected", "\x80", false, 0, -1 },
    { "four_continuations_rejected", "a\x80\x80\x80\x80", false, 0, 0 },
    { "truncated_sequence_rejected", "\xE2\x82", false, 0, -1 },
    { "cursor_on_lead_byte_rejected", "a\xC3", false, 0, 0 },
    { "overlong_rejected", "\xC0\x80", false, 0, -1 },
};

// The cursor starts on the last byte and walks back to the lead byte; cursor_after is where it
// stops. For "x" C3 B1 it stops on index 0, the 'x'. A character that begins at the origin leaves
// it one before the origin. Rejected rows also record where the cursor stops.
TEST_F( Utf8Test, ReverseDecodeTable ) {
    for ( const ReverseCase &c : reverse_cases ) {
        SCOPED_TRACE( c.name );
        const char *origin = c.bytes.data();
        const char *cursor = origin + c.bytes.size() - 1;
        bool success = !c.valid;
        uint32_t value = Utf8ArrayReadCodePointReversed( &cursor, origin, &success );
        EXPECT_EQ( success, c.valid );
        EXPECT_EQ( value, c.valid ? c.value : 0u );
        // Compared as integers, because the cursor may sit one before the start of the string.
        EXPECT_EQ( (intptr_t)cursor - (intptr_t)origin, (intptr_t)c.cursor_after );
    }
}

// Going back, one before the origin plays the part of the end: after 'b' and 'a' the cursor is at
// text - 1, and a further read gives 0 with success.
TEST_F( Utf8Test, ReverseAtOneBeforeOriginIsTheEnd ) {
    const char text[] = "ab";
    const char *cursor = text + 1;
    bool success = false;
    EXPECT_EQ( Utf8ArrayReadCodePointReversed( &cursor, text, &success ), (uint32_t)'b' );
    EXPECT_EQ( Utf8ArrayReadCodePointReversed( &cursor, text, &success ), (uint32_t)'a' );
    EXPECT_EQ( (intptr_t)cursor, (intptr_t)text - 1 );
    EXPECT_EQ( Utf8ArrayReadCodePointReversed( &cursor, text, &success ), 0u );
    EXPECT_TRUE( success );
}

struct EncodeCase {
    const char *name;
    uint32_t code_point;
    std::string bytes;
};

const EncodeCase encode_cases[] = {
    { "zero_one_byte", 0, std::string( "\0", 1 ) },
    { "ascii_max_one_byte", 0x7F, "\x7F" },
    { "two_byte_min", 0x80, "\xC2\x80" },
    { "n_tilde", 0xF1, "\xC3\xB1" },
    { "two_byte_max", 0x7FF, "\xDF\xBF" },
    { "three_byte_min", 0x800, "\xE0\xA0\x80" },
    { "euro_sign", 0x20AC, "\xE2\x82\xAC" },
    { "three_byte_max", 0xFFFF, "\xEF\xBF\xBF" },
    { "four_byte_min", 0x10000, "\xF0\x90\x80\x80" },
    { "unicode_max", 0x10FFFF, "\xF4\x8F\xBF\xBF" },
};

// Each row checks the predicted length, the bytes written and the cursor's advance, then decodes
// them back. For example, 0x20AC takes 3 bytes, E2 82 AC.
TEST_F( Utf8Test, EncodeTableRoundTrips ) {
    for ( const EncodeCase &c : encode_cases ) {
        SCOPED_TRACE( c.name );
        EXPECT_EQ( Utf8GetEncodedLength( c.code_point ), c.bytes.size() );
        // Eight bytes is more than the longest sequence, so the end bound never stops these
        // encodes.
        char buffer[ 8 ] = { 0 };
        char *cursor = buffer;
        Utf8Encode( c.code_point, &cursor, buffer + sizeof( buffer ) );
        ASSERT_EQ( (size_t)( cursor - buffer ), c.bytes.size() );
        EXPECT_EQ( std::string( buffer, c.bytes.size() ), c.bytes );
        const char *read = buffer;
        bool success = false;
        EXPECT_EQ( Utf8ArrayReadCodePoint( &read, buffer + c.bytes.size(), &success ), c.code_point );
        EXPECT_TRUE( success );
    }
}

// Decoding accepts values up to 0x1FFFFF, but length and encoding stop at 0x10FFFF; one past it is
// fatal, and the message holds that condition.
TEST_F( Utf8Test, EncodedLengthAboveUnicodeIsFatal ) {
    EXPECT_EXIT( Utf8GetEncodedLength( 0x110000 ), ::testing::ExitedWithCode( 1 ), "code_point <= 0x10FFFF" );
}

// 0x20AC needs 3 bytes and only 2 fit, so the encode exits with code 1.
TEST_F( Utf8Test, EncodePastEndIsFatal ) {
    EXPECT_EXIT(
        {
            char buffer[ 2 ];
            char *cursor = buffer;
            Utf8Encode( 0x20AC, &cursor, buffer + 2 );
        },
        ::testing::ExitedWithCode( 1 ), "" );
}

struct LengthCase {
    const char *name;
    const char *chars;
    uint32_t characters;
};

// The literal "a\xC3\xB1" "b" is split because a hex escape would otherwise take in the following
// 'b'. Counts are of code points: "a", C3 B1 and "b" give 3.
const LengthCase length_cases[] = {
    { "null_is_zero", nullptr, 0 },
    { "empty_is_zero", "", 0 },
    { "ascii_counts_bytes", "abc", 3 },
    { "multibyte_counts_once", "a\xC3\xB1" "b", 3 },
    { "mixed_widths", "\xE2\x82\xAC\xF0\x9F\x98\x80x", 3 },
};

TEST_F( Utf8Test, LengthCharsTable ) {
    for ( const LengthCase &c : length_cases ) {
        SCOPED_TRACE( c.name );
        EXPECT_EQ( Utf8ArrayLengthChars( c.chars ), c.characters );
    }
}

// Counting asserts that each decode succeeded, so a stray continuation byte is fatal, and the
// message names success.
TEST_F( Utf8Test, LengthCharsOfInvalidTextIsFatal ) {
    EXPECT_EXIT( Utf8ArrayLengthChars( "a\x80" ), ::testing::ExitedWithCode( 1 ), "success" );
}

}  // namespace
