// String arrays, line reading, measuring and word wrapping, base64, Roman numerals.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "c_text_measure.h"
#include "cs_base64.h"
#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_roman_numerals.h"
#include "test_support.h"

namespace {

using Text = TestText;

// Owns one array of MString elements made with the string class methods. Every test builds a fresh
// Lines, so nothing carries over from one case to the next, and get() copies the strings out so
// they can be compared with a std::vector.
struct Lines {
    MArray a;
    Lines() { MArrayCreate( &a, (int32_t)sizeof( MString ), &mstring_class_methods ); }
    ~Lines() { MArrayDestroy( &a ); }
    std::vector<std::string> get() const {
        std::vector<std::string> out;
        for ( int32_t i = 0; i < a.nb_elements; i++ ) {
            // Each element's text is read in array order, so the vector's index is the array's
            // index.
            out.push_back( MStringText( &MARRAY_AT( &a, MString, i ) ) );
        }
        return out;
    }
};

// --- Line reading --------------------------------------------------------------

struct LineCase {
    // The expected lines carry no line ends. An empty vector means the array must stay empty.
    const char *name;
    std::string content;
    std::vector<std::string> lines;
};

// The file is rewritten at the same path for each case. The longest case is 14996 characters plus
// "\r\n", 14998 bytes in all, and it must still be read. Together with the next test this puts the
// limit at 14998 bytes, line end included.
TEST( StringArrayFile, LinesAreReadWithoutTheirEnds ) {
    TestCoreUp();
    const LineCase cases[] = {
        { "final line feed", "a\n\nb\n", { "a", "", "b" } },
        { "no final line feed keeps the last line", "a\n\nb", { "a", "", "b" } },
        { "carriage return and line feed both removed", "a\r\n\r\nb\r\n", { "a", "", "b" } },
        { "empty file gives no line", "", {} },
        { "a lone line feed is one empty line", "\n", { "" } },
        { "blanks are kept", "  x  \n", { "  x  " } },
        { "backslashes stay as spelled", "data\\images\\a.png\n", { "data\\images\\a.png" } },
        { "longest line accepted, line end included", std::string( 14996, 'x' ) + "\r\n", { std::string( 14996, 'x' ) } },
    };
    for ( const LineCase &c : cases ) {
        std::string path = TestTempDir() + "/lines.lst";
        WriteFile( path, c.content );
        Lines lines;
        Text name( path.c_str() );
        bool read = false;
        // The append succeeds and sets read for every case here, even the empty file, which still
        // yields no line.
        ASSERT_EQ( MArrayStringAppendFromFile( &lines.a, &name.s, &read ), SUCCESS ) << c.name;
        EXPECT_TRUE( read ) << c.name;
        EXPECT_EQ( lines.get(), c.lines ) << c.name;
    }
}

// Each content reaches 14999 bytes on one line: 14998 + "\n", 14997 + "\r\n", 14999 with no end,
// and 20000. So one byte past the longest accepted line fails, whether the end is LF, CRLF or
// absent.
TEST( StringArrayFile, LineFillingTheBufferIsTooLong ) {
    TestCoreUp();
    // 14,999 bytes fill the line buffer, whether or not they end the line.
    const std::string contents[] = { std::string( 14998, 'x' ) + "\n", std::string( 14997, 'x' ) + "\r\n",
                                     std::string( 14999, 'x' ), std::string( 20000, 'y' ) };
    for ( const std::string &content : contents ) {
        std::string path = TestTempDir() + "/long.lst";
        // A good line comes first, so the failure cannot come from the start of the file. Even
        // with that line read, read must stay false.
        WriteFile( path, "first\n" + content );
        Lines lines;
        Text name( path.c_str() );
        bool read = false;
        EXPECT_NE( MArrayStringAppendFromFile( &lines.a, &name.s, &read ), SUCCESS );
        EXPECT_FALSE( read );
    }
}

// A missing file is not an error. The call succeeds, appends nothing and reports through read that
// no file was read.
TEST( StringArrayFile, MissingFileAppendsNothingAndSucceeds ) {
    TestCoreUp();
    Lines lines;
    Text name( ( TestTempDir() + "/none.lst" ).c_str() );
    // read starts as true so the test shows the call clears it, rather than leaving it as it was.
    bool read = true;
    ASSERT_EQ( MArrayStringAppendFromFile( &lines.a, &name.s, &read ), SUCCESS );
    EXPECT_FALSE( read );
    EXPECT_TRUE( lines.get().empty() );
}

// Appending reuses one scratch MString for every conversion. Find compares whole strings and
// returns the first match: "alpha" is at 0 and 2 and gives 0, while the prefix "alp" gives -1,
// like an absent string.
TEST( StringArray, FindAndAppendChars ) {
    TestCoreUp();
    Lines lines;
    Text scratch;
    ASSERT_EQ( MArrayStringAppendChars( &lines.a, "alpha", &scratch.s ), SUCCESS );
    ASSERT_EQ( MArrayStringAppendChars( &lines.a, "beta", &scratch.s ), SUCCESS );
    ASSERT_EQ( MArrayStringAppendChars( &lines.a, "alpha", &scratch.s ), SUCCESS );
    ASSERT_EQ( MArrayStringAppendChars( &lines.a, NULL, &scratch.s ), SUCCESS );
    // NULL chars free the scratch buffer and append an empty string.
    EXPECT_EQ( scratch.s.size_max, 0 );
    EXPECT_EQ( lines.get(), ( std::vector<std::string>{ "alpha", "beta", "alpha", "" } ) );
    Text alpha( "alpha" );
    Text beta( "beta" );
    Text gamma( "gamma" );
    Text alp( "alp" );
    EXPECT_EQ( MArrayStringFind( &lines.a, &alpha.s ), 0 );
    EXPECT_EQ( MArrayStringFind( &lines.a, &beta.s ), 1 );
    EXPECT_EQ( MArrayStringFind( &lines.a, &gamma.s ), -1 );
    EXPECT_EQ( MArrayStringFind( &lines.a, &alp.s ), -1 );
}

// --- Measuring -----------------------------------------------------------------

// Every glyph 10 wide, the question mark 7, scale 1.
// A constructed face with a fixed advance, no font file behind it; measured
// through the view the client hands to the measures.
struct FixedFace {
    // Builds a face from a constant advance and scale with no font file. The view is taken once,
    // here. TestFace changes the question mark after that, and the widths below still see 7, so
    // measures read through the view see later glyph changes.
    RenderedFace face;
    text_advances_t view;
    FixedFace( int32_t advance, float scale ) {
        RenderedFaceInit( &face );
        EXPECT_EQ( RenderedFaceCreateCustom( &face ), SUCCESS );
        RenderedFaceSetFixedAdvance( &face, advance, scale );
        view = RenderedFaceAdvances( &face );
    }
    ~FixedFace() { RenderedFaceDestroy( &face ); }
};

struct TestFace : FixedFace {
    TestFace() : FixedFace( 10, 1.0f ) {
        // Glyphs are stored from FONT_FIRST_CHAR onward. Giving '?' 7 instead of 10 lets every
        // expected width show which characters were measured as replacements.
        MARRAY_AT( &face.glyphs, glyph_metrics_t, '?' - FONT_FIRST_CHAR ).advance = 7;
    }
};

struct WidthCase {
    const char *name;
    const char *text;
    int32_t width;
};

// Worked sums: "a\xC3\xA9" is 10 + 7 = 17, and "a\xC3(b" is 10 + 7 + 10 + 10 = 37. The broken lead
// byte becomes one question mark and measuring goes on. A four-byte sequence, like a tab, is one
// 7.
TEST( TextMeasure, WidthIsTheSumOfTheCharacters ) {
    TestCoreUp();
    TestFace face;
    const WidthCase cases[] = {
        { "empty", "", 0 },
        { "three printable characters", "abc", 30 },
        { "blank and tilde are in the table", " ~", 20 },
        { "two-byte character measured as question mark", "a\xC3\xA9", 17 },
        { "tab measured as question mark", "\t", 7 },
        { "four-byte character counts once", "\xF0\x9F\x99\x82", 7 },
        { "broken sequence measured as a question mark, not fatal", "a\xC3(b", 37 },
        { "stray continuation byte", "\x80", 7 },
    };
    for ( const WidthCase &c : cases ) {
        Text text( c.text );
        EXPECT_EQ( MStringWidthOffset( &text.s, &face.view ), c.width ) << c.name;
    }
}

// Width is the advance times the scale, with the fraction dropped: 3 × 0.5 = 1.5 gives 1, and 7 ×
// 1.9 = 13.3 gives 13. The fixed advance covers code points outside the table too, so 0x2603 also
// measures 13.
TEST( TextMeasure, ScaleIsAFloatProductTruncated ) {
    FixedFace face( 3, 0.5f );
    EXPECT_EQ( RenderedFaceCharWidth( &face.face, 'a' ), 1 );
    RenderedFaceSetFixedAdvance( &face.face, 7, 1.9f );
    EXPECT_EQ( RenderedFaceCharWidth( &face.face, 'a' ), 13 );
    EXPECT_EQ( RenderedFaceCharWidth( &face.face, 0x2603 ), 13 );
}

struct FitCase {
    const char *name;
    const char *text;
    uint32_t max_width;
    bool word_wrap;
    int32_t count;
    int32_t cursor_offset;
};

// count is in characters and the cursor moves in bytes: two "\xC3\xA9" at 7 each fill 14 and move
// 4 bytes. With word wrap, "aa bbbb" at 60 fits six characters, but the walk falls back to just
// after the blank, giving 3. With no blank passed, the cut falls at the character.
TEST( TextMeasure, CharactersMatchingWidth ) {
    TestFace face;
    const FitCase cases[] = {
        { "all fit, cursor at the end", "abc", 30, false, 3, 3 },
        { "stops at the character that does not fit", "abcd", 35, false, 3, 3 },
        { "word wrap ends after the last blank", "aa bb cc", 60, true, 6, 6 },
        { "without word wrap the blank is not special", "aa bb cc", 60, false, 6, 6 },
        { "word wrap after an earlier blank", "aa bbbb", 60, true, 3, 3 },
        { "no blank passed: cut at the character", "abcdefgh", 60, true, 6, 6 },
        { "first character too wide", "abc", 9, true, 0, 0 },
        { "stops at a NUL", "ab\0cd", 100, false, 2, 2 },
        { "multi-byte characters count as one", "\xC3\xA9\xC3\xA9x", 14, false, 2, 4 },
    };
    for ( const FitCase &c : cases ) {
        const char *cursor = c.text;
        bool success = false;
        int32_t count =
            Utf8ArrayMaxLengthMatchingWidth( &cursor, UTF8_END_UNBOUNDED, c.max_width, &face.view, &success, c.word_wrap );
        EXPECT_TRUE( success ) << c.name;
        EXPECT_EQ( count, c.count ) << c.name;
        EXPECT_EQ( cursor - c.text, c.cursor_offset ) << c.name;
    }
}

TEST( TextMeasure, InvalidUtf8EndsTheWalkWithoutSuccess ) {
    TestFace face;
    const char text[] = "ab\xC3(cd";
    const char *cursor = text;
    bool success = true;
    // The end excludes the array's terminating NUL. The walk counts "a" and "b" and then stops at
    // the broken "\xC3(" with success false. This differs from MStringWidthOffset, which measures
    // the same bytes as a question mark and goes on.
    int32_t count = Utf8ArrayMaxLengthMatchingWidth( &cursor, text + sizeof( text ) - 1, 1000, &face.view, &success, true );
    EXPECT_FALSE( success );
    EXPECT_EQ( count, 2 );
}

struct ReversedCase {
    const char *name;
    const char *text;
    int32_t index;
    uint32_t max_width;
    int32_t count;
};

// The index is in characters, and the walk goes back from it, counting the character at the index.
// An index equal to the count starts at the last one: "abcdef" with 6 and width 35 takes f, e, d =
// 30, so 3. "ab\xFF" from 2 with width 17 takes ? (7) and b (10).
TEST( TextMeasure, CharactersMatchingWidthBackwards ) {
    TestCoreUp();
    TestFace face;
    const ReversedCase cases[] = {
        { "index at the count starts at the last character", "abcdef", 6, 35, 3 },
        { "index inside counts that character", "abcdef", 1, 100, 2 },
        { "everything fits", "abc", 2, 30, 3 },
        { "nothing fits", "abc", 2, 9, 0 },
        { "multi-byte characters", "a\xC3\xA9\xC3\xA9", 3, 14, 2 },
        { "empty text", "", 0, 100, 0 },
        { "broken sequence counts as a question mark", "ab\xFF", 2, 17, 2 },
    };
    for ( const ReversedCase &c : cases ) {
        Text text( c.text );
        EXPECT_EQ( MStringMaxLengthMatchingWidthReversed( &text.s, c.index, c.max_width, &face.view ), c.count ) << c.name;
    }
}

struct SplitCase {
    const char *name;
    const char *text;
    int32_t max_width;
    std::vector<std::string> lines;
};

// Lines keep the blank they wrapped after ("aa bb "). In the multi-byte case the two 7-wide é land
// on separate lines because two would make 14 > 9. The blank (10 > 9) then fits nowhere, which
// ends the split and drops " a". A broken sequence also ends it, keeping "abc" and "d".
TEST( TextMeasure, WordWrapSplitsIntoLines ) {
    TestCoreUp();
    TestFace face;
    const SplitCase cases[] = {
        { "wrapped line keeps its blank", "aa bb cc", 60, { "aa bb ", "cc" } },
        { "short text is one line", "hello", 100, { "hello" } },
        { "long word is cut", "abcdefgh", 30, { "abc", "def", "gh" } },
        { "empty text gives one empty line", "", 50, { "" } },
        { "first character too wide gives nothing", "abc", 5, {} },
        { "a too-wide character ends the split", "\xC3\xA9\xC3\xA9 a", 9, { "\xC3\xA9", "\xC3\xA9" } },
        { "several wraps", "one two three four", 80, { "one two ", "three ", "four" } },
        { "broken sequence ends the split, earlier text kept", "abcd\xFFxyz", 30, { "abc", "d" } },
    };
    for ( const SplitCase &c : cases ) {
        Lines lines;
        Text text( c.text );
        ASSERT_EQ( MArrayStringSplit( &lines.a, &text.s, c.max_width, &face.view ), SUCCESS ) << c.name;
        EXPECT_EQ( lines.get(), c.lines ) << c.name;
    }
    Lines lines;
    // A NULL text appends no line at all, while an empty text appends one empty line.
    ASSERT_EQ( MArrayStringSplit( &lines.a, NULL, 10, &face.view ), SUCCESS );
    EXPECT_TRUE( lines.get().empty() );
}

// --- Base64 --------------------------------------------------------------------

struct Base64Case {
    // The bytes are kept in a vector so NUL bytes and values above 127 can be encoded.
    const char *name;
    std::vector<uint8_t> bytes;
    const char *text;
};

// --- Walks over a whole string for text fields --------------------------------
// A face of one advance: every character is one pixel, so widths count
// characters and '?' stands in visibly for anything outside 32 to 126.

TEST( TextMeasure, StringMatchingWidthFromACharacter ) {
    // With an advance of 1, a width is a number of characters. "a\xC3z\x80yy" at width 4 counts a,
    // ?, z, ?, so broken bytes count one each. With break_at_space, "ab cd ef" overflows 7 and is
    // cut after the blank at index 5, giving 6. When all of it fits, the blank is ignored.
    TestCoreUp();
    FixedFace face( 1, 1.0f );
    struct Case {
        const char *name;
        const char *text;
        int32_t first;
        uint32_t width;
        bool break_at_space;
        int32_t expect;
    } cases[] = {
        { "all fit", "abcdef", 0, 10, false, 6 },
        { "cut at the width", "abcdef", 0, 4, false, 4 },
        { "from a later character", "abcdef", 2, 3, false, 3 },
        { "from a later character to the end", "abcdef", 4, 10, false, 2 },
        { "first past the end fits nothing", "abc", 5, 10, false, 0 },
        { "a two-byte character is one", "\xC3\xA9\xC3\xA9x", 1, 2, false, 2 },
        { "a broken sequence counts as one question mark", "a\xC3z\x80yy", 0, 4, false, 4 },
        { "a broken sequence does not stop the walk", "a\x80" "bcd", 0, 10, false, 5 },
        { "overflow cut after the last blank", "ab cd ef", 0, 7, true, 6 },
        { "no blank: cut at the width", "abcdef", 0, 4, true, 4 },
        { "everything fits: no cut at the blank", "ab cd", 0, 10, true, 5 },
    };
    for ( const Case &c : cases ) {
        Text text( c.text );
        EXPECT_EQ( MStringMaxLengthMatchingWidth( &text.s, c.first, c.width, &face.view, c.break_at_space ), c.expect )
            << c.name;
    }
}

// first and count are in characters. A count running past the end takes only what is left, so
// "abcd" from 3 gives 10. In "\x80bc" the broken byte is character 0, so starting at 1 measures b
// and c, 20.
TEST( TextMeasure, SubstringWidthCountsCharactersOutsideTheTableAsQuestionMarks ) {
    TestCoreUp();
    TestFace face;  // 10 a character, '?' 7
    struct Case {
        const char *name;
        const char *text;
        int32_t first, count;
        int32_t expect;
    } cases[] = {
        { "two from the start", "abcd", 0, 2, 20 },
        { "from the middle", "abcd", 1, 2, 20 },
        { "count past the end takes what is left", "abcd", 3, 5, 10 },
        { "first past the end is 0", "abcd", 4, 1, 0 },
        { "zero count is 0", "abcd", 1, 0, 0 },
        { "a two-byte character is a question mark", "a\xC3\xA9" "b", 1, 1, 7 },
        { "a tab is a question mark", "a\tb", 0, 3, 27 },
        { "a broken sequence is one question mark", "a\x80" "bc", 0, 3, 27 },
        { "counted from after a broken sequence", "\x80" "bc", 1, 2, 20 },
    };
    for ( const Case &c : cases ) {
        Text text( c.text );
        EXPECT_EQ( MStringSubstringWidth( &text.s, c.first, c.count, &face.view ), c.expect ) << c.name;
    }
}

// A position is a byte offset into the lines taken end to end.
TEST( StringArray, CursorPositionFindsLineAndColumn ) {
    TestCoreUp();
    Lines lines;
    MString scratch;
    MStringInit( &scratch );
    // Both outputs start at 7, so each call must be seen to write them.
    int32_t line = 7, column = 7;
    // With no lines the result is line -1, column 0.
    MArrayStringGetCursorPosition( &lines.a, 0, &line, &column );
    EXPECT_EQ( line, -1 ) << "empty array";
    EXPECT_EQ( column, 0 );
    ASSERT_EQ( MArrayStringAppendChars( &lines.a, "ab", &scratch ), SUCCESS );
    ASSERT_EQ( MArrayStringAppendChars( &lines.a, "cd", &scratch ), SUCCESS );
    struct Case {
        const char *name;
        int32_t position;
        int32_t line, column;
    } cases[] = {
        { "start", 0, 0, 0 },
        { "a line's end is the next line's start", 2, 1, 0 },
        { "inside the second line", 3, 1, 1 },
        { "past the last byte: end of the last line", 4, 1, 2 },
    };
    for ( const Case &c : cases ) {
        MArrayStringGetCursorPosition( &lines.a, c.position, &line, &column );
        EXPECT_EQ( line, c.line ) << c.name;
        EXPECT_EQ( column, c.column ) << c.name;
    }
    // An empty line in the middle holds no position of its own.
    ASSERT_EQ( MArrayStringAppendChars( &lines.a, "", &scratch ), SUCCESS );
    ASSERT_EQ( MArrayStringAppendChars( &lines.a, "e", &scratch ), SUCCESS );
    MArrayStringGetCursorPosition( &lines.a, 4, &line, &column );
    EXPECT_EQ( line, 3 );
    EXPECT_EQ( column, 0 );
    MStringDestroy( &scratch );
    // The text now holds 5 bytes, so offset 6 is beyond the one-past-the-end position and the call
    // must end the process. An empty pattern accepts any death message.
    EXPECT_DEATH( MArrayStringGetCursorPosition( &lines.a, 6, &line, &column ), "" ) << "past the text";
    EXPECT_DEATH( MArrayStringGetCursorPosition( &lines.a, -1, &line, &column ), "" ) << "before it";
}

// Each case starts from old text to show encoding replaces it rather than appending. Worked case:
// 0xFB 0xFF splits into sextets 62, 63 and 60 (the last zero-padded), written "-", "_", "8", plus
// one "=" for the missing third byte.
TEST( Base64, EncodesWithTheUrlSafeAlphabet ) {
    TestCoreUp();
    const Base64Case cases[] = {
        { "no bytes", {}, "" },
        { "one byte pads with two equals signs", { 'a' }, "YQ==" },
        { "two bytes pad with one equals sign", { 'a', 'b' }, "YWI=" },
        { "three bytes need no padding", { 'a', 'b', 'c' }, "YWJj" },
        { "minus and underscore replace plus and slash", { 0xFB, 0xFF }, "-_8=" },
        { "all bits set", { 0xFF, 0xFF, 0xFF }, "____" },
        { "zero bytes", { 0, 0, 0, 0 }, "AAAAAA==" },
        { "rfc sample", { 'f', 'o', 'o', 'b', 'a', 'r' }, "Zm9vYmFy" },
    };
    for ( const Base64Case &c : cases ) {
        Text text( "previous text is replaced" );
        ASSERT_EQ( Base64Encode( c.bytes.data(), (int32_t)c.bytes.size(), &text.s ), SUCCESS ) << c.name;
        EXPECT_EQ( text.str(), c.text ) << c.name;
        EXPECT_EQ( text.s.len, (int32_t)strlen( c.text ) ) << c.name;
        // The buffer is exactly the encoded length and its NUL.
        EXPECT_EQ( text.s.size_max, text.s.len + 1 ) << c.name;

        // A byte array with 1-byte elements and no class methods. The empty case appends nothing,
        // and both routes must give the same text.
        MArray bytes;
        MArrayCreate( &bytes, 1, NULL );
        if ( !c.bytes.empty() ) {
            MArrayAppendMany( &bytes, c.bytes.data(), (int32_t)c.bytes.size() );
        }
        Text from_array;
        ASSERT_EQ( MArrayUint8Base64Encode( &bytes, &from_array.s ), SUCCESS );
        EXPECT_EQ( from_array.str(), c.text ) << c.name;
        MArrayDestroy( &bytes );
    }
}

// Range edges of the alphabet: 0–25 map to 'A'–'Z', 26–51 to 'a'–'z' and 52–61 to '0'–'9', with 62
// and 63 as '-' and '_'.
TEST( Base64, SextetTable ) {
    const std::pair<uint8_t, char> cases[] = { { 0, 'A' }, { 25, 'Z' }, { 26, 'a' }, { 51, 'z' },
                                               { 52, '0' }, { 61, '9' }, { 62, '-' }, { 63, '_' } };
    for ( const auto &c : cases ) {
        EXPECT_EQ( Base64EncodeSextet( c.first ), c.second ) << (int)c.first;
    }
}

TEST( Base64, TooMuchDataIsRefusedBeforeAllocating ) {
    TestCoreUp();
    Text text( "kept" );
    // 750,000,000 bytes would encode to 1,000,000,000 characters: refused from
    // the count alone, the bytes are never read.
    static const uint8_t one = 0;
    // The pointer names one byte, yet the count claims 750,000,000: 4 × 750,000,000 / 3 =
    // 1,000,000,000 characters. The call must fail and leave "kept" as it was.
    EXPECT_NE( Base64Encode( &one, 750000000, &text.s ), SUCCESS );
    EXPECT_EQ( text.str(), "kept" );
}

// --- Roman numerals ------------------------------------------------------------

struct RomanCase {
    uint16_t value;
    const char *text;
};

// Numerals are appended after text already present. The cases cover each subtractive pair (IV, IX,
// XL, XC, CD, CM) and the largest value, 3999.
TEST( RomanNumerals, SubtractiveNotation ) {
    TestCoreUp();
    const RomanCase cases[] = { { 1, "I" },     { 3, "III" },         { 4, "IV" },      { 5, "V" },
                                { 9, "IX" },    { 14, "XIV" },        { 40, "XL" },     { 49, "XLIX" },
                                { 90, "XC" },   { 400, "CD" },        { 444, "CDXLIV" }, { 900, "CM" },
                                { 1994, "MCMXCIV" }, { 2024, "MMXXIV" }, { 3999, "MMMCMXCIX" } };
    for ( const RomanCase &c : cases ) {
        Text text( "Book " );
        ASSERT_EQ( RomanNumeralsAppend( &text.s, c.value ), SUCCESS );
        EXPECT_EQ( text.str(), std::string( "Book " ) + c.text ) << c.value;
    }
}

// 4000 is past the largest value and must end the process with exit code 1. The threadsafe style
// runs the death test in a new process that starts the test binary again, which is why TestCoreUp
// is called inside the statement.
TEST( RomanNumeralsDeathTest, OutOfRangeIsABug ) {
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    EXPECT_EXIT(
        {
            TestCoreUp();
            Text text;
            RomanNumeralsAppend( &text.s, 4000 );
        },
        ::testing::ExitedWithCode( 1 ), "" );
}

}  // namespace
