// MString: exact buffer growth, readers over heap strings, literals and NULL,
// the writers' edge cases, the formatting and size limits, serialization and
// the deserializer's refusal of bad input, the hash and the type operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// Fixture giving each test a freshly initialized MString `s` and a byte-sized MArray `bytes`.
// TearDown frees both, so a test that stops early on a failed ASSERT still gives back their
// buffers.
class MStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In the "threadsafe" style gtest runs each EXPECT_EXIT or EXPECT_DEATH statement in a
        // newly executed copy of the test binary instead of a plain fork. The child therefore
        // starts from a clean process.
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        TestCoreUp();
        MStringInit( &s );
        // Element size 1 with no class methods makes `bytes` a plain byte buffer. MStringSerialize
        // appends to it and MStringDeserialize reads from it.
        MArrayCreate( &bytes, 1, nullptr );
    }
    void TearDown() override {
        MStringDestroy( &s );
        MArrayDestroy( &bytes );
    }

    // Builds the std::string from MStringText with the explicit len, so embedded NUL bytes are
    // compared too. A string without a buffer yields "", because its text is mstring_empty and its
    // len is 0.
    std::string Text( const MString *string ) { return std::string( MStringText( string ), (size_t)string->len ); }
    // Copies exactly nb_elements bytes, so serialized output can be compared against a vector
    // literal with EXPECT_EQ.
    std::vector<uint8_t> Bytes() {
        const uint8_t *p = (const uint8_t *)bytes.elements;
        return std::vector<uint8_t>( p, p + bytes.nb_elements );
    }
    // Empties the array first. The empty check skips MArrayAppendMany for zero bytes, so an empty
    // row leaves just an emptied array.
    void SetBytes( const std::vector<uint8_t> &content ) {
        MArrayEmpty( &bytes );
        if ( !content.empty() ) {
            ASSERT_EQ( MArrayAppendMany( &bytes, content.data(), (int32_t)content.size() ), SUCCESS );
        }
    }
    // Total bytes the thread manager reports as allocated. Tests take the difference before and
    // after an operation to show that nothing was allocated or leaked.
    int64_t Allocated() { return ThreadManagerGetTotalAllocatedMemory(); }

    MString s;
    MArray bytes;
};

// --- Literals and readers --------------------------------------------------------

TEST_F( MStringTest, LiteralRecordLayout ) {
    const MString *literal = MSTRING_LITERAL( "autoexec" );
    EXPECT_EQ( literal->len, 8 );
    // A literal carries size_max -1 and MSTRING_IS_NOT_LITERAL reports false for it. Writers check
    // that macro, as LiteralRefusesWrites shows.
    EXPECT_EQ( literal->size_max, -1 );
    EXPECT_FALSE( MSTRING_IS_NOT_LITERAL( literal ) );
    // Characters and NUL in place, where the pointer would be.
    EXPECT_EQ( MStringText( literal ), (const char *)literal + 8 );
    EXPECT_STREQ( MStringText( literal ), "autoexec" );
}

// The three pieces are 100 + 100 + 55 = 255 characters, the longest literal accepted. The second
// literal has 100 + 100 + 56 = 256, and MSTRING_LITERAL then yields a literal whose text is the
// fixed message checked below instead of the given characters.
TEST_F( MStringTest, LiteralLongerThan255BecomesStandIn ) {
    const MString *ok = MSTRING_LITERAL(
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
        "0123456789012345678901234567890123456789012345678901234" );
    EXPECT_EQ( ok->len, 255 );
    const MString *too_long = MSTRING_LITERAL(
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
        "01234567890123456789012345678901234567890123456789012345" );
    EXPECT_TRUE( MStringIsEqualChars( too_long, "MString literal is too long" ) );
}

// Defined at namespace scope and then passed wherever a const MString pointer is taken, with no
// MStringInit or MStringDestroy.
MSTRING_LITERAL_DEFINE( named_literal, "quit" );

TEST_F( MStringTest, NamedLiteralReadsLikeAString ) {
    EXPECT_TRUE( MStringIsEqualChars( named_literal, "quit" ) );
    EXPECT_EQ( MStringLengthChars( named_literal ), 4u );
    // Copying a literal into a heap string gives a string equal to it, so literals and heap
    // strings mix freely in readers and as sources.
    ASSERT_EQ( MStringCopy( &s, named_literal ), SUCCESS );
    EXPECT_TRUE( MStringIsEqual( &s, named_literal ) );
}

// A NULL pointer, a string without a buffer and an emptied string all return the very same
// mstring_empty pointer. That is why pointer equality is tested rather than text equality.
TEST_F( MStringTest, ReadersReturnSharedEmptyText ) {
    EXPECT_EQ( MStringText( nullptr ), mstring_empty );
    EXPECT_EQ( MStringText( &s ), mstring_empty );  // no buffer
    ASSERT_EQ( MStringCopyChars( &s, "x" ), SUCCESS );
    MStringEmpty( &s );
    EXPECT_EQ( MStringText( &s ), mstring_empty );  // buffer kept, len 0
    EXPECT_TRUE( MStringIsEmpty( &s ) );
    EXPECT_TRUE( MStringIsEmpty( nullptr ) );
    EXPECT_EQ( MStringLengthChars( nullptr ), 0u );
}

// Each writer and destroy on a literal ends the process with exit code 1 and prints the failed
// check. The const_cast exists only to reach those checks through non-const parameters.
TEST_F( MStringTest, LiteralRefusesWrites ) {
    MString *literal = const_cast<MString *>( MSTRING_LITERAL( "immutable" ) );
    EXPECT_EXIT( MStringAppendChars( literal, "x" ), ::testing::ExitedWithCode( 1 ), "MSTRING_IS_NOT_LITERAL" );
    EXPECT_EXIT( MStringEmpty( literal ), ::testing::ExitedWithCode( 1 ), "MSTRING_IS_NOT_LITERAL" );
    EXPECT_EXIT( MStringDestroy( literal ), ::testing::ExitedWithCode( 1 ),
                 "Literals are immutable and can not be destroyed." );
    // MStringMemorySize refuses a literal as well, even though it only reads.
    EXPECT_EXIT( MStringMemorySize( literal ), ::testing::ExitedWithCode( 1 ), "MSTRING_IS_NOT_LITERAL" );
}

// A NULL target is fatal rather than an error return. Each regex needs to match only part of the
// printed check.
TEST_F( MStringTest, NullTargetOfWriterIsFatal ) {
    EXPECT_EXIT( MStringAppendChars( nullptr, "x" ), ::testing::ExitedWithCode( 1 ), "string" );
    EXPECT_EXIT( MStringInit( nullptr ), ::testing::ExitedWithCode( 1 ), "string != NULL" );
}

// One row of the two character-position tables: n is the character index passed in, and offset is
// the expected byte offset from s.text.
struct AtCharacterCase {
    const char *name;
    uint32_t n;
    ptrdiff_t offset;  // -1: mstring_empty
};

// a, n-tilde (2 bytes), b: 4 bytes, 3 characters.
const AtCharacterCase at_character_cases[] = {
    { "zero_gives_start", 0, 0 },
    { "one_skips_ascii", 1, 1 },
    { "two_skips_two_byte_character", 2, 3 },
    { "count_gives_terminating_nul", 3, 4 },
    { "past_count_gives_empty", 4, -1 },
};

// MStringQuote and MStringQuoteChars must agree on each row. Texts up to 200 bytes come back
// unchanged; longer ones are cut to at most 200 bytes and get "..." appended.
TEST_F( MStringTest, QuotingCutsAt200BytesOnACharacterBoundary ) {
    // "e" with an acute accent is the two bytes C3 A9.
    std::string accents;
    for ( int i = 0; i < 150; i++ ) {
        accents += "\xC3\xA9";
    }
    struct Row {
        std::string text;
        std::string quoted;
        const char *fault;
    } rows[] = {
        { "", "", "an empty text quotes as nothing" },
        { "spell", "spell", "a short name was changed" },
        { std::string( 200, 'w' ), std::string( 200, 'w' ), "exactly 200 bytes were cut" },
        { std::string( 201, 'w' ), std::string( 200, 'w' ) + "...", "201 bytes were not cut at 200" },
        { std::string( 65536, 'w' ), std::string( 200, 'w' ) + "...", "a text at the script limit was not cut" },
        // 200 bytes end on a whole character: 100 of them.
        { accents, accents.substr( 0, 200 ) + "...", "a cut on a boundary moved" },
        // One byte ahead, byte 200 is the second half of a character: the
        // cut goes back to its start, 199 bytes.
        { "x" + accents, "x" + accents.substr( 0, 198 ) + "...", "a character was split" },
    };
    // Each row is quoted twice: once through TestText, which carries an explicit length, and once
    // as a NUL-terminated char pointer. The same MStringQuoted holder is reused for both calls.
    for ( const Row &r : rows ) {
        TestText text( r.text.data(), (int32_t)r.text.size() );
        MStringQuoted quoted;
        EXPECT_EQ( r.quoted, MStringQuote( &text.s, &quoted ) ) << r.fault;
        EXPECT_EQ( r.quoted, MStringQuoteChars( r.text.c_str(), &quoted ) ) << r.fault << " (chars)";
    }
    MStringQuoted quoted;
    // NULL input quotes as "" in both forms rather than failing.
    EXPECT_STREQ( "", MStringQuote( nullptr, &quoted ) );
    EXPECT_STREQ( "", MStringQuoteChars( nullptr, &quoted ) );
    EXPECT_STREQ( "abc", MStringQuote( MSTRING_LITERAL( "abc" ), &quoted ) ) << "a literal";
}

// Text "a", n-tilde (C3 B1), "b": characters start at byte offsets 0, 1 and 3. n equal to the
// count, 3, gives offset 4, the NUL. n = 4 is past it and returns mstring_empty, not a pointer
// into s.
TEST_F( MStringTest, TextAtCharacterTable ) {
    ASSERT_EQ( MStringCopyChars( &s, "a\xC3\xB1" "b" ), SUCCESS );
    for ( const AtCharacterCase &c : at_character_cases ) {
        SCOPED_TRACE( c.name );
        const char *p = MStringTextAtCharacter( &s, c.n );
        if ( c.offset < 0 ) {
            EXPECT_EQ( p, mstring_empty );
        } else {
            EXPECT_EQ( p, s.text + c.offset );
        }
    }
    EXPECT_EQ( MStringTextAtCharacter( nullptr, 0 ), mstring_empty );
}

// Counting back from the last character: n = 0 gives 'b' at offset 3, n = 1 the n-tilde at offset
// 1, and n = 2 the 'a' at offset 0. n = 3 runs out and gives mstring_empty, while UINT32_MAX gives
// the end offset 4.
const AtCharacterCase at_character_reversed_cases[] = {
    { "zero_gives_last_character", 0, 3 },
    { "one_gives_two_byte_character", 1, 1 },
    { "two_gives_first_character", 2, 0 },
    { "character_count_gives_empty", 3, -1 },
    { "all_bits_give_the_end", UINT32_MAX, 4 },
};

TEST_F( MStringTest, TextAtCharacterReversedTable ) {
    ASSERT_EQ( MStringCopyChars( &s, "a\xC3\xB1" "b" ), SUCCESS );
    for ( const AtCharacterCase &c : at_character_reversed_cases ) {
        SCOPED_TRACE( c.name );
        const char *p = MStringTextAtCharacterReversed( &s, c.n );
        if ( c.offset < 0 ) {
            EXPECT_EQ( p, mstring_empty );
        } else {
            EXPECT_EQ( p, s.text + c.offset );
        }
    }
    EXPECT_EQ( MStringTextAtCharacterReversed( nullptr, 0 ), mstring_empty );
}

// The text is "a" (1 byte), n-tilde (2 bytes) and the euro sign (3 bytes): 6 bytes but 3
// characters.
TEST_F( MStringTest, LengthCharsCountsCharactersNotBytes ) {
    ASSERT_EQ( MStringCopyChars( &s, "a\xC3\xB1\xE2\x82\xAC" ), SUCCESS );
    EXPECT_EQ( s.len, 6 );
    EXPECT_EQ( MStringLengthChars( &s ), 3u );
}

// Copying does not check the bytes, so the copy of a text with a lone FF byte succeeds. Counting
// its characters then ends the process; the regex matches the failed check's text.
TEST_F( MStringTest, LengthCharsOfInvalidUtf8IsFatal ) {
    ASSERT_EQ( MStringCopyChars( &s, "ab\xFF" ), SUCCESS );
    EXPECT_EXIT( MStringLengthChars( &s ), ::testing::ExitedWithCode( 1 ), "success" );
}

// Row shared by the equality and suffix tables. A nullptr in a means a NULL MString pointer is
// passed; a nullptr in b means a NULL string or NULL chars, depending on the table.
struct EqualCase {
    const char *name;
    const char *a;  // nullptr: NULL string
    const char *b;
    bool equal;
};

const EqualCase equal_cases[] = {
    { "both_null", nullptr, nullptr, true },
    { "null_and_empty", nullptr, "", true },
    { "null_and_text", nullptr, "a", false },
    { "same_text", "abc", "abc", true },
    { "prefix_is_not_equal", "abc", "ab", false },
    { "same_length_different_bytes", "abc", "abd", false },
};

// Each row runs in both argument orders, which checks that equality is symmetric. A NULL pointer
// and an empty string compare equal.
TEST_F( MStringTest, IsEqualTable ) {
    for ( const EqualCase &c : equal_cases ) {
        SCOPED_TRACE( c.name );
        MString a, b;
        MStringInit( &a );
        MStringInit( &b );
        if ( c.a != nullptr ) {
            ASSERT_EQ( MStringCopyChars( &a, c.a ), SUCCESS );
        }
        if ( c.b != nullptr ) {
            ASSERT_EQ( MStringCopyChars( &b, c.b ), SUCCESS );
        }
        EXPECT_EQ( MStringIsEqual( c.a ? &a : nullptr, c.b ? &b : nullptr ), c.equal );
        EXPECT_EQ( MStringIsEqual( c.b ? &b : nullptr, c.a ? &a : nullptr ), c.equal );
        MStringDestroy( &a );
        MStringDestroy( &b );
    }
}

// In MStringIsEqualChars a NULL on either side counts as empty text, while a non-empty text
// differs from NULL.
const EqualCase equal_chars_cases[] = {
    { "null_string_equals_null_chars", nullptr, nullptr, true },
    { "null_string_equals_empty_chars", nullptr, "", true },
    { "null_string_differs_from_text", nullptr, "a", false },
    { "empty_string_equals_null_chars", "", nullptr, true },
    { "text_differs_from_null_chars", "a", nullptr, false },
    { "same_text", "name", "name", true },
    { "longer_chars_differ", "name", "names", false },
    { "shorter_chars_differ", "name", "nam", false },
};

TEST_F( MStringTest, IsEqualCharsTable ) {
    for ( const EqualCase &c : equal_chars_cases ) {
        SCOPED_TRACE( c.name );
        MString a;
        MStringInit( &a );
        if ( c.a != nullptr ) {
            ASSERT_EQ( MStringCopyChars( &a, c.a ), SUCCESS );
        }
        EXPECT_EQ( MStringIsEqualChars( c.a ? &a : nullptr, c.b ), c.equal );
        MStringDestroy( &a );
    }
}

// An empty or NULL suffix matches a non-NULL string, a suffix longer than the text never matches,
// and a NULL string does not end with any non-empty text.
const EqualCase ends_with_cases[] = {
    { "shader_suffix_matches", "basic.vert", ".vert", true },
    { "other_suffix_does_not_match", "basic.vert", ".frag", false },
    { "null_chars_always_match", "basic.vert", nullptr, true },
    { "empty_chars_always_match", "basic.vert", "", true },
    { "empty_string_ends_with_empty_chars", "", "", true },
    { "empty_string_does_not_end_with_text", "", "a", false },
    { "null_string_does_not_end_with_text", nullptr, "a", false },
    { "chars_longer_than_string", "vert", ".vert", false },
    { "whole_text_matches", "vert", "vert", true },
};

TEST_F( MStringTest, EndsWithCharsTable ) {
    for ( const EqualCase &c : ends_with_cases ) {
        SCOPED_TRACE( c.name );
        MString a;
        MStringInit( &a );
        if ( c.a != nullptr ) {
            ASSERT_EQ( MStringCopyChars( &a, c.a ), SUCCESS );
        }
        EXPECT_EQ( MStringEndsWithChars( c.a ? &a : nullptr, c.b ), c.equal );
        MStringDestroy( &a );
    }
}

struct HashCase {
    const char *name;
    const char *text;
    uint32_t hash;
};

// Reference values of MurmurHash3 x86 32-bit with seed 0.
const HashCase hash_cases[] = {
    { "empty_is_zero", "", 0u },
    { "tail_only", "hello", 0x248bfa47u },
    { "blocks_and_tail", "Hello, world!", 0xc0363e43u },
    { "many_blocks", "The quick brown fox jumps over the lazy dog", 0x2e4ff723u },
};

// The same `s` is overwritten row after row, so each hash covers only the current text. A NULL
// string hashes to 0, like the empty text.
TEST_F( MStringTest, HashTable ) {
    for ( const HashCase &c : hash_cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, c.text ), SUCCESS );
        EXPECT_EQ( MStringHash( &s ), c.hash );
    }
    EXPECT_EQ( MStringHash( nullptr ), 0u );
    // A literal hashes like the heap string with the same text.
    ASSERT_EQ( MStringCopyChars( &s, "hello" ), SUCCESS );
    // The hash depends only on the text bytes, so a literal and a heap copy of "hello" hash alike.
    EXPECT_EQ( MStringHash( MSTRING_LITERAL( "hello" ) ), MStringHash( &s ) );
}

// --- Growth and sizes ------------------------------------------------------------

TEST_F( MStringTest, BuffersGrowToExactlyTheSizeAsked ) {
    // "ab" needs 2 + 1 = 3 bytes, since size_max counts the NUL. Appending "cde" needs 5 + 1 = 6,
    // with no extra room added.
    ASSERT_EQ( MStringAppendChars( &s, "ab" ), SUCCESS );
    EXPECT_EQ( s.size_max, 3 );
    ASSERT_EQ( MStringAppendChars( &s, "cde" ), SUCCESS );
    EXPECT_EQ( s.size_max, 6 );
    EXPECT_EQ( Text( &s ), "abcde" );
    // Shorter writes keep the buffer.
    ASSERT_EQ( MStringCopyChars( &s, "x" ), SUCCESS );
    EXPECT_EQ( s.size_max, 6 );
    EXPECT_EQ( s.len, 1 );
    MStringEmpty( &s );
    EXPECT_EQ( s.size_max, 6 );
    EXPECT_EQ( s.text[ 0 ], 0 );
    // MStringMemorySize is sizeof(MString) plus size_max. It counts the 6-byte buffer, not the
    // 0-byte len.
    EXPECT_EQ( MStringMemorySize( &s ), (int32_t)sizeof( MString ) + 6 );
}

// Copying an empty MString still allocates a 1-byte buffer for the NUL, so the memory size goes up
// by exactly 1.
TEST_F( MStringTest, CopyOfEmptyGivesOneByteBuffer ) {
    MString empty;
    MStringInit( &empty );
    int32_t before = MStringMemorySize( &s );
    ASSERT_EQ( MStringCopy( &s, &empty ), SUCCESS );
    EXPECT_EQ( s.size_max, 1 );
    EXPECT_EQ( s.len, 0 );
    EXPECT_EQ( MStringMemorySize( &s ), before + 1 );
}

// "twelve bytes" (12) plus " and more" (9) makes 21 characters, a 22-byte buffer. The tracked
// growth equals MemorySize minus the struct, so the text buffer is the string's only heap block.
TEST_F( MStringTest, MemorySizeMatchesTrackedAllocation ) {
    int64_t start = Allocated();
    ASSERT_EQ( MStringCopyChars( &s, "twelve bytes" ), SUCCESS );
    ASSERT_EQ( MStringAppendChars( &s, " and more" ), SUCCESS );
    EXPECT_EQ( Allocated() - start, (int64_t)( MStringMemorySize( &s ) - (int32_t)sizeof( MString ) ) );
    // Destroy gives back every tracked byte and zeroes len, size_max and text, leaving `s` in its
    // initialized state for TearDown.
    MStringDestroy( &s );
    EXPECT_EQ( Allocated(), start );
    EXPECT_EQ( s.len, 0 );
    EXPECT_EQ( s.size_max, 0 );
    EXPECT_EQ( s.text, nullptr );
}

// A NULL source frees the buffer entirely. This differs from copying an empty MString, which keeps
// a 1-byte buffer (CopyOfEmptyGivesOneByteBuffer).
TEST_F( MStringTest, CopyCharsNullFreesTheBuffer ) {
    ASSERT_EQ( MStringCopyChars( &s, "abc" ), SUCCESS );
    ASSERT_EQ( MStringCopyChars( &s, nullptr ), SUCCESS );
    EXPECT_EQ( s.len, 0 );
    EXPECT_EQ( s.size_max, 0 );
    EXPECT_EQ( s.text, nullptr );
}

// "abcd" is grown to an 8-byte buffer. Its first 2 bytes stay at the start and the rest moves to
// offset 5, leaving bytes 2 to 4 as a gap. The 3-byte memcmp at offset 5 also checks that the NUL
// moved along with "cd".
TEST_F( MStringTest, SetSizeCopyAndSplitOpensAGap ) {
    ASSERT_EQ( MStringCopyChars( &s, "abcd" ), SUCCESS );
    ASSERT_EQ( MStringSetSizeCopyAndSplit( &s, 8, 2, 5 ), SUCCESS );
    EXPECT_EQ( s.size_max, 8 );
    EXPECT_EQ( memcmp( s.text, "ab", 2 ), 0 );
    EXPECT_EQ( memcmp( s.text + 5, "cd", 3 ), 0 );
}

// Arguments of MStringSetSizeCopyAndSplit: the new buffer size, how many leading bytes to keep in
// place, and the offset where the remaining bytes go.
struct SplitCase {
    const char *name;
    uint32_t new_size;
    uint32_t copy_len;
    uint32_t split_offset;
};

// "abcd" (len 4): each row is refused and must leave the string as it was.
const SplitCase refused_split_cases[] = {
    { "copy_longer_than_text", 10, 5, 0 },
    { "copy_without_room_for_nul", 4, 4, 0 },
    { "split_rest_past_buffer", 6, 2, 4 },
};

// Row by row: copying 5 bytes exceeds len 4; keeping 4 bytes plus a NUL needs 5 but the size is 4;
// and the 2-byte rest "cd" plus its NUL at offset 4 needs 7 bytes but the size is 6. Unchanged
// allocation shows the arguments are checked before anything is allocated.
TEST_F( MStringTest, SetSizeCopyAndSplitRefusesInconsistentArguments ) {
    ASSERT_EQ( MStringCopyChars( &s, "abcd" ), SUCCESS );
    int64_t start = Allocated();
    for ( const SplitCase &c : refused_split_cases ) {
        SCOPED_TRACE( c.name );
        EXPECT_NE( MStringSetSizeCopyAndSplit( &s, c.new_size, c.copy_len, c.split_offset ), SUCCESS );
        EXPECT_EQ( Text( &s ), "abcd" );
        EXPECT_EQ( s.size_max, 5 );
        EXPECT_EQ( Allocated(), start );
    }
    // A string without a buffer has len 0, so any nonzero copy length is refused with "Invalid
    // parameters." and no buffer is created.
    MString bare;
    MStringInit( &bare );
    EXPECT_NE( MStringSetSizeCopyAndSplit( &bare, 4, 1, 0 ), SUCCESS );
    EXPECT_EQ( bare.text, nullptr );
    EXPECT_NE( strstr( ErrorText(), "Invalid parameters." ), nullptr );
}

// Each size check comes before the source is read.
TEST_F( MStringTest, SizeLimitRefusesAndKeepsText ) {
    ASSERT_EQ( MStringCopyChars( &s, "keep" ), SUCCESS );
    // Refused before the source is read or anything is allocated.
    EXPECT_NE( StringCopy2( &s, "x", 1000000001u, false ), SUCCESS );
    EXPECT_EQ( Text( &s ), "keep" );
    EXPECT_NE( strstr( ErrorText(), "Reached internal limit for the string size." ), nullptr );
    // The 4 existing bytes plus 999999996 make 1000000000 characters, or 1000000001 bytes with the
    // NUL. That is refused just like the copy above.
    EXPECT_NE( StringInsert2( &s, "x", 999999996u, 0 ), SUCCESS );
    EXPECT_EQ( Text( &s ), "keep" );
    EXPECT_NE( MStringSetSizeCopyAndSplit( &s, 1000000001u, 0, 0 ), SUCCESS );
    EXPECT_EQ( s.size_max, 5 );
}

// --- Writers -----------------------------------------------------------------------

TEST_F( MStringTest, AppendToItselfReadsTheOldBuffer ) {
    // Appending `s` to itself doubles "abc" into a 7-byte buffer (6 + NUL). The source bytes are
    // read from the buffer that is being replaced.
    ASSERT_EQ( MStringCopyChars( &s, "abc" ), SUCCESS );
    ASSERT_EQ( MStringAppend( &s, &s ), SUCCESS );
    EXPECT_EQ( Text( &s ), "abcabc" );
    EXPECT_EQ( s.size_max, 7 );
}

// A NULL source, as MString or as chars, is a no-op that still returns SUCCESS.
TEST_F( MStringTest, AppendNullSourceDoesNothing ) {
    ASSERT_EQ( MStringCopyChars( &s, "abc" ), SUCCESS );
    EXPECT_EQ( MStringAppend( &s, nullptr ), SUCCESS );
    EXPECT_EQ( MStringAppendChars( &s, nullptr ), SUCCESS );
    EXPECT_EQ( Text( &s ), "abc" );
}

// Takes only the first 3 bytes of a longer source and writes a NUL right after them.
TEST_F( MStringTest, AppendCharsNCopiesExactlyCountBytes ) {
    ASSERT_EQ( MStringAppendCharsN( &s, "abcdef", 3 ), SUCCESS );
    EXPECT_EQ( Text( &s ), "abc" );
    EXPECT_EQ( s.text[ 3 ], 0 );
}

// value is the code point to append; bytes is its expected UTF-8 encoding.
struct Utf32Case {
    const char *name;
    int32_t value;
    const char *bytes;
};

const Utf32Case utf32_cases[] = {
    { "ascii_one_byte", 'A', "A" },
    { "latin_two_bytes_not_low_byte", 0xF1, "\xC3\xB1" },
    { "euro_three_bytes", 0x20AC, "\xE2\x82\xAC" },
    { "emoji_four_bytes", 0x1F600, "\xF0\x9F\x98\x80" },
};

// Each row starts from an emptied `s`. 0xF1 must come out as the two bytes C3 B1, not as its
// single low byte.
TEST_F( MStringTest, AppendUtf32EncodesTheWholeCodePoint ) {
    for ( const Utf32Case &c : utf32_cases ) {
        SCOPED_TRACE( c.name );
        MStringEmpty( &s );
        ASSERT_EQ( MStringAppendUtf32( &s, c.value ), SUCCESS );
        EXPECT_EQ( Text( &s ), c.bytes );
    }
}

// 0x110000 is one past U+10FFFF, the last Unicode code point, and -1 is negative. Both are refused
// and the text stays "ok".
TEST_F( MStringTest, AppendUtf32RefusesValuesOutsideUnicode ) {
    ASSERT_EQ( MStringCopyChars( &s, "ok" ), SUCCESS );
    EXPECT_NE( MStringAppendUtf32( &s, 0x110000 ), SUCCESS );
    EXPECT_NE( MStringAppendUtf32( &s, -1 ), SUCCESS );
    EXPECT_EQ( Text( &s ), "ok" );
}

struct SubstringCase {
    const char *name;
    uint32_t first;
    uint32_t count;
    const char *appended;
};

// Source: x, n-tilde, y, z (5 bytes, 4 characters); the target starts as ">".
const SubstringCase substring_cases[] = {
    { "middle_two_characters", 1, 2, "\xC3\xB1y" },
    { "to_the_end_exactly", 1, 3, "\xC3\xB1yz" },
    { "count_past_the_end_appends_nothing", 1, 5, "" },
    { "first_past_the_end_appends_nothing", 4, 1, "" },
    { "count_zero_appends_nothing", 0, 0, "" },
};

// Source bytes: x at 0, n-tilde at 1 and 2, y at 3, z at 4, so first and count are in characters.
// A range running past the 4th character appends nothing at all, not a clipped tail; 1 + 5 and 4 +
// 1 both overrun.
TEST_F( MStringTest, AppendSubstringTable ) {
    MString source;
    MStringInit( &source );
    ASSERT_EQ( MStringCopyChars( &source, "x\xC3\xB1yz" ), SUCCESS );
    for ( const SubstringCase &c : substring_cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, ">" ), SUCCESS );
        ASSERT_EQ( MStringAppendSubstring( &s, &source, c.first, c.count ), SUCCESS );
        EXPECT_EQ( Text( &s ), std::string( ">" ) + c.appended );
    }
    MStringDestroy( &source );
    // A buffer-less target still gets a one-byte buffer.
    MString target;
    MStringInit( &target );
    MString three;
    MStringInit( &three );
    ASSERT_EQ( MStringCopyChars( &three, "abc" ), SUCCESS );
    // The range 0 + 5 overruns the 3 characters, so nothing is appended. The target still ends up
    // with size_max 1 and len 0.
    ASSERT_EQ( MStringAppendSubstring( &target, &three, 0, 5 ), SUCCESS );
    EXPECT_EQ( target.size_max, 1 );
    EXPECT_EQ( target.len, 0 );
    MStringDestroy( &target );
    MStringDestroy( &three );
}

struct InsertCase {
    const char *name;
    const char *initial;  // nullptr: no buffer
    const char *inserted;
    uint32_t offset;
    const char *result;
};

const InsertCase insert_cases[] = {
    { "into_string_without_buffer", nullptr, "abc", 0, "abc" },
    { "at_start", "world", "hello ", 0, "hello world" },
    { "in_middle", "ac", "b", 1, "abc" },
    { "at_end", "ab", "cd", 2, "abcd" },
};

// After each insertion the buffer is exactly the result length plus one; for example, "hello
// world" is 11 characters in a 12-byte buffer. The NUL sits at text[len].
TEST_F( MStringTest, InsertTable ) {
    for ( const InsertCase &c : insert_cases ) {
        SCOPED_TRACE( c.name );
        MString t;
        MStringInit( &t );
        if ( c.initial != nullptr ) {
            ASSERT_EQ( MStringCopyChars( &t, c.initial ), SUCCESS );
        }
        ASSERT_EQ( StringInsert2( &t, c.inserted, (uint32_t)strlen( c.inserted ), c.offset ), SUCCESS );
        EXPECT_EQ( Text( &t ), c.result );
        EXPECT_EQ( t.text[ t.len ], 0 );
        EXPECT_EQ( t.size_max, (int32_t)strlen( c.result ) + 1 );
        MStringDestroy( &t );
    }
}

// "abcdefgh" leaves a 9-byte buffer, and the shorter copy "ad" keeps it. Inserting 2 bytes at
// offset 1 needs only 5 bytes, so "d" and the NUL move right in place and size_max stays 9.
TEST_F( MStringTest, InsertWithinExistingRoomMovesTail ) {
    ASSERT_EQ( MStringCopyChars( &s, "abcdefgh" ), SUCCESS );
    ASSERT_EQ( MStringCopyChars( &s, "ad" ), SUCCESS );
    ASSERT_EQ( StringInsert2( &s, "bc", 2, 1 ), SUCCESS );
    EXPECT_EQ( Text( &s ), "abcd" );
    EXPECT_EQ( s.size_max, 9 );
}

// The source pointer is s.text itself. Inserting "abc" at offset 1 of "abc" gives "a" + "abc" +
// "bc", which needs the inserted bytes read before the tail moves over them.
TEST_F( MStringTest, InsertOwnTextIsCopiedAside ) {
    ASSERT_EQ( MStringCopyChars( &s, "abc" ), SUCCESS );
    ASSERT_EQ( StringInsert2( &s, s.text, 3, 1 ), SUCCESS );
    EXPECT_EQ( Text( &s ), "aabcbc" );
}

// Offset 3 is past len 2 and is fatal. Offset equal to len is allowed, as the at_end row of the
// insert table shows.
TEST_F( MStringTest, InsertPastEndIsFatal ) {
    ASSERT_EQ( MStringCopyChars( &s, "ab" ), SUCCESS );
    EXPECT_EXIT( StringInsert2( &s, "x", 1, 3 ), ::testing::ExitedWithCode( 1 ), "offset" );
}

// The first argument selects overwrite (true) or append (false). The %s argument points into the
// very buffer the overwrite replaces.
TEST_F( MStringTest, PrintfOverwriteMayReadItsOwnText ) {
    ASSERT_EQ( MStringCopyChars( &s, "name" ), SUCCESS );
    ASSERT_EQ( MStringPrintf2( true, &s, "%s.%s", s.text, "json" ), SUCCESS );
    EXPECT_EQ( Text( &s ), "name.json" );
    ASSERT_EQ( MStringPrintf2( false, &s, " %d", 42 ), SUCCESS );
    EXPECT_EQ( Text( &s ), "name.json 42" );
}

// Formats "[7]" and inserts it at byte offset 1, between "a" and "b".
TEST_F( MStringTest, InsertPrintfInsertsAtOffset ) {
    ASSERT_EQ( MStringCopyChars( &s, "ab" ), SUCCESS );
    ASSERT_EQ( MStringInsertPrintf( &s, 1, "[%d]", 7 ), SUCCESS );
    EXPECT_EQ( Text( &s ), "a[7]b" );
}

struct FormatLimitCase {
    const char *name;
    size_t formatted_length;
    bool accepted;
};

// 14999 formatted bytes are accepted. 15000 or more are refused with an error, and the result is
// not truncated to fit.
const FormatLimitCase format_limit_cases[] = {
    { "largest_result_fits", 14999, true },
    { "result_of_buffer_size_refused", 15000, false },
    { "longer_result_refused", 20000, false },
};

// Each refused row must leave "old" untouched and set the size-limit error text.
// MStringInsertPrintf is checked against the same limit.
TEST_F( MStringTest, FormattingLimitTable ) {
    for ( const FormatLimitCase &c : format_limit_cases ) {
        SCOPED_TRACE( c.name );
        std::string argument( c.formatted_length, 'x' );
        ASSERT_EQ( MStringCopyChars( &s, "old" ), SUCCESS );
        int32_t result = MStringPrintf2( true, &s, "%s", argument.c_str() );
        if ( c.accepted ) {
            EXPECT_EQ( result, SUCCESS );
            EXPECT_EQ( (size_t)s.len, c.formatted_length );
        } else {
            EXPECT_NE( result, SUCCESS );
            EXPECT_EQ( Text( &s ), "old" );  // refused, not truncated
            EXPECT_NE( strstr( ErrorText(), "Reached internal limit for the string size." ), nullptr );
            EXPECT_NE( MStringInsertPrintf( &s, 0, "%s", argument.c_str() ), SUCCESS );
            EXPECT_EQ( Text( &s ), "old" );
        }
    }
}

// character is a character index, turned into a byte pointer by MStringTextAtCharacter before the
// call; code_point is the replacement.
struct SetCharCase {
    const char *name;
    const char *initial;
    uint32_t character;
    uint32_t code_point;
    const char *result;
};

// Rows change the width of the character at the position, so the tail must move. For example,
// "abc" with 'b' replaced by n-tilde grows from 3 to 4 bytes, and a code point of 0 truncates the
// text at that position.
const SetCharCase set_char_cases[] = {
    { "one_byte_by_two_grows", "abc", 1, 0xF1, "a\xC3\xB1" "c" },
    { "two_byte_by_one_shrinks", "a\xC3\xB1" "c", 1, 'b', "abc" },
    { "same_width_in_place", "abc", 2, 'z', "abz" },
    { "three_byte_by_one", "\xE2\x82\xAC!", 0, 'E', "E!" },
    { "zero_truncates", "abcdef", 3, 0, "abc" },
    { "last_character_grows", "ab", 1, 0x20AC, "a\xE2\x82\xAC" },
};

TEST_F( MStringTest, SetCharTable ) {
    for ( const SetCharCase &c : set_char_cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, c.initial ), SUCCESS );
        const char *position = MStringTextAtCharacter( &s, c.character );
        ASSERT_EQ( MStringSetChar( &s, position, c.code_point ), SUCCESS );
        EXPECT_EQ( Text( &s ), c.result );
        EXPECT_EQ( s.text[ s.len ], 0 );
    }
}

// Passing the shared mstring_empty as the position is fatal even though `s` holds text.
TEST_F( MStringTest, SetCharOnSharedEmptyIsFatal ) {
    ASSERT_EQ( MStringCopyChars( &s, "x" ), SUCCESS );
    EXPECT_EXIT( MStringSetChar2( &s, mstring_empty, 'a' ), ::testing::ExitedWithCode( 1 ), "mstring_empty" );
}

struct ReplaceCase {
    const char *name;
    const char *initial;
    uint32_t from;
    uint32_t to;
    const char *result;
};

const ReplaceCase replace_cases[] = {
    { "backslashes_to_slashes", "data\\models\\a.json", '\\', '/', "data/models/a.json" },
    { "widening_every_match", "a-b-c", '-', 0x2014, "a\xE2\x80\x94" "b\xE2\x80\x94" "c" },
    { "narrowing_every_match", "\xC3\xB1x\xC3\xB1", 0xF1, 'n', "nxn" },
    { "no_match_unchanged", "abc", 'z', 'y', "abc" },
};

// Widening turns each 1-byte '-' into the 3-byte U+2014, so "a-b-c" goes from 5 to 9 bytes.
// Narrowing takes the 5-byte n-tilde, x, n-tilde down to 3 bytes.
TEST_F( MStringTest, ReplaceCharsTable ) {
    for ( const ReplaceCase &c : replace_cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, c.initial ), SUCCESS );
        ASSERT_EQ( MStringReplaceChars( &s, c.from, c.to ), SUCCESS );
        EXPECT_EQ( Text( &s ), c.result );
    }
}

// Trailing \r and \n are stripped in any mix, here 3 bytes. MStringRemoveChar removes by byte
// offset, and offset 2 is fatal because it equals the len of "ac": the offset must be below len.
TEST_F( MStringTest, RemoveCharAndTrailingNewlines ) {
    ASSERT_EQ( MStringCopyChars( &s, "abc\r\n\n" ), SUCCESS );
    MStringRemoveTrailingNewlines( &s );
    EXPECT_EQ( Text( &s ), "abc" );
    MStringRemoveChar( &s, 1 );
    EXPECT_EQ( Text( &s ), "ac" );
    EXPECT_EXIT( MStringRemoveChar( &s, 2 ), ::testing::ExitedWithCode( 1 ), "offset" );
}

struct TrimCase {
    const char *name;
    const char *initial;
    const char *trimmed;
    const char *capitalized;
};

// Only spaces count as blanks, so a tab is kept. Capitalize raises the first non-blank byte when
// it is a lowercase letter, so " 1abc" stays as it is.
const TrimCase trim_cases[] = {
    { "blanks_only_become_empty", "   ", "", "   " },
    { "tab_is_not_a_blank", "\t ", "\t", "\t " },
    { "both_ends", "  ab c  ", "ab c", "  Ab c  " },
    { "non_letter_first_unchanged", " 1abc", "1abc", " 1abc" },
    { "already_upper_unchanged", "Zed", "Zed", "Zed" },
};

TEST_F( MStringTest, TrimAndCapitalizeTable ) {
    for ( const TrimCase &c : trim_cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, c.initial ), SUCCESS );
        MStringTrim( &s );
        EXPECT_EQ( Text( &s ), c.trimmed );
        ASSERT_EQ( MStringCopyChars( &s, c.initial ), SUCCESS );
        MStringCapitalize( &s );
        EXPECT_EQ( Text( &s ), c.capitalized );
    }
    // On a string without a buffer neither Trim nor Capitalize allocates one.
    MString bare;
    MStringInit( &bare );
    MStringTrim( &bare );
    MStringCapitalize( &bare );
    EXPECT_EQ( bare.text, nullptr );
}

// Only '"' and '\' get a backslash, so 4 source bytes become 6. size_max 9 is more than the 7
// bytes the result needs, unlike the exact sizes elsewhere.
TEST_F( MStringTest, EscapeQuotesAndBackslashesOnly ) {
    MString source;
    MStringInit( &source );
    ASSERT_EQ( MStringCopyChars( &source, "a\"b\\" ), SUCCESS );
    ASSERT_EQ( MStringEscape( &s, &source ), SUCCESS );
    EXPECT_EQ( Text( &s ), "a\\\"b\\\\" );
    EXPECT_EQ( s.size_max, 9 );
    // Escaping into itself reads the text before its buffer is replaced.
    ASSERT_EQ( MStringEscape( &source, &source ), SUCCESS );
    EXPECT_EQ( Text( &source ), "a\\\"b\\\\" );
    MStringDestroy( &source );
}

struct CopyDataCase {
    const char *name;
    int32_t index;
    bool found;
    const char *field;
};

// Source: a, blank, blank, b.
const CopyDataCase copy_data_cases[] = {
    { "first_field", 0, true, "a" },
    { "between_two_blanks_is_empty", 1, true, "" },
    { "last_field", 2, true, "b" },
    { "past_the_last_blank_not_found", 3, false, "untouched" },
    { "negative_index_not_found", -1, false, "untouched" },
};

// "a  b" splits at each blank into "a", "" and "b". found is preset to the opposite of the
// expected value, so each row proves it is written. A not-found index leaves the target
// "untouched".
TEST_F( MStringTest, CopyDataTable ) {
    MString source;
    MStringInit( &source );
    ASSERT_EQ( MStringCopyChars( &source, "a  b" ), SUCCESS );
    for ( const CopyDataCase &c : copy_data_cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, "untouched" ), SUCCESS );
        bool found = !c.found;
        ASSERT_EQ( MStringCopyData( &source, c.index, &s, &found ), SUCCESS );
        EXPECT_EQ( found, c.found );
        EXPECT_EQ( Text( &s ), c.field );
    }
    bool found = true;
    // A NULL source returns SUCCESS with found false.
    ASSERT_EQ( MStringCopyData( nullptr, 0, &s, &found ), SUCCESS );
    EXPECT_FALSE( found );
    // A leading blank makes field 0 empty.
    ASSERT_EQ( MStringCopyChars( &source, " x" ), SUCCESS );
    ASSERT_EQ( MStringCopyData( &source, 0, &s, &found ), SUCCESS );
    EXPECT_TRUE( found );
    EXPECT_EQ( s.len, 0 );
    MStringDestroy( &source );
}

// --- Serialization ---------------------------------------------------------------

struct SerializeCase {
    const char *name;
    const char *text;  // nullptr: a string without buffer
    std::vector<uint8_t> bytes;
};

// A 4-byte length with the low byte first, then the text bytes and a NUL. A length of 0 stores no
// NUL, so a string without a buffer and an empty string serialize alike.
const SerializeCase serialize_cases[] = {
    { "no_buffer_is_four_zero_bytes", nullptr, { 0, 0, 0, 0 } },
    { "empty_is_four_zero_bytes", "", { 0, 0, 0, 0 } },
    { "text_then_nul", "ab", { 2, 0, 0, 0, 'a', 'b', 0 } },
    { "multibyte_counts_bytes", "\xC3\xB1", { 2, 0, 0, 0, 0xC3, 0xB1, 0 } },
};

// Each row round-trips: the cursor must advance by exactly the bytes written, and the result must
// equal the original. A string without a buffer and an empty one compare equal.
TEST_F( MStringTest, SerializedBytesTable ) {
    for ( const SerializeCase &c : serialize_cases ) {
        SCOPED_TRACE( c.name );
        MString t;
        MStringInit( &t );
        if ( c.text != nullptr ) {
            ASSERT_EQ( MStringCopyChars( &t, c.text ), SUCCESS );
        }
        MArrayEmpty( &bytes );
        ASSERT_EQ( MStringSerialize( &t, &bytes ), SUCCESS );
        EXPECT_EQ( Bytes(), c.bytes );

        MString back;
        MStringInit( &back );
        int32_t cursor = 0;
        bool valid = false;
        ASSERT_EQ( MStringDeserialize( &back, &bytes, &cursor, &valid ), SUCCESS );
        EXPECT_TRUE( valid );
        EXPECT_EQ( cursor, (int32_t)c.bytes.size() );
        EXPECT_TRUE( MStringIsEqual( &back, &t ) );
        MStringDestroy( &back );
        MStringDestroy( &t );
    }
}

// A literal serializes to the same 7 bytes as a heap string with the text "ab".
TEST_F( MStringTest, LiteralSerializesLikeHeapString ) {
    ASSERT_EQ( MStringSerialize( MSTRING_LITERAL( "ab" ), &bytes ), SUCCESS );
    EXPECT_EQ( Bytes(), ( std::vector<uint8_t>{ 2, 0, 0, 0, 'a', 'b', 0 } ) );
}

TEST_F( MStringTest, DeserializeLengthLargerThanLengthByteLittleEndian ) {
    // The first byte alone would read as 44. 0x2C + 0x01 × 256 = 300 shows that the second byte
    // counts, low byte first; the buffer is then 301 bytes.
    std::vector<uint8_t> content = { 0x2C, 0x01, 0, 0 };  // 300
    content.insert( content.end(), 300, 'q' );
    content.push_back( 0 );
    SetBytes( content );
    int32_t cursor = 0;
    bool valid = false;
    ASSERT_EQ( MStringDeserialize( &s, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( s.len, 300 );
    EXPECT_EQ( s.size_max, 301 );
}

struct BadInputCase {
    const char *name;
    std::vector<uint8_t> bytes;
    bool string_untouched;  // else left empty
};

// Too few length bytes, or a negative length, are refused before the string is touched. The later
// rows are refused after the string has been emptied. All rows keep the 9-byte buffer of
// "previous".
const BadInputCase bad_input_cases[] = {
    { "three_bytes_left", { 2, 0, 0 }, true },
    { "nothing_left", {}, true },
    { "negative_length", { 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0 }, true },
    { "length_past_the_bytes_left", { 5, 0, 0, 0, 'a', 'b', 0 }, false },
    { "nul_missing_at_end", { 2, 0, 0, 0, 'a', 'b' }, false },
    { "stored_nul_is_not_nul", { 2, 0, 0, 0, 'a', 'b', 'c' }, false },
    { "huge_claim_not_allocated", { 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0 }, false },
    { "claim_over_the_size_limit", { 0x00, 0xCA, 0x9A, 0x3B, 'a', 0 }, false },
};

// Bad input still returns SUCCESS; the refusal is reported through valid. Each row starts again
// from "previous", 8 characters in a 9-byte buffer.
TEST_F( MStringTest, DeserializeRefusesBadInput ) {
    for ( const BadInputCase &c : bad_input_cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, "previous" ), SUCCESS );
        SetBytes( c.bytes );
        int64_t start = Allocated();
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( MStringDeserialize( &s, &bytes, &cursor, &valid ), SUCCESS );
        EXPECT_FALSE( valid );
        EXPECT_EQ( Allocated(), start );  // nothing allocated for what the input merely claims
        EXPECT_EQ( Text( &s ), c.string_untouched ? "previous" : "" );
        EXPECT_EQ( s.size_max, 9 );
    }
}

// The bytes are 6 long, so cursor 7 and cursor -1 both lie outside them. Both are reported as
// invalid rather than read.
TEST_F( MStringTest, DeserializeCursorOutsideTheBytesIsRefused ) {
    SetBytes( { 1, 0, 0, 0, 'a', 0 } );
    int32_t cursor = 7;
    bool valid = true;
    ASSERT_EQ( MStringDeserialize( &s, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_FALSE( valid );
    cursor = -1;
    valid = true;
    ASSERT_EQ( MStringDeserialize( &s, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_FALSE( valid );
}

// A zero length frees the existing buffer, leaving text NULL and size_max 0, and consumes the 4
// length bytes.
TEST_F( MStringTest, DeserializeZeroLengthFreesTheBuffer ) {
    ASSERT_EQ( MStringCopyChars( &s, "previous" ), SUCCESS );
    SetBytes( { 0, 0, 0, 0 } );
    int32_t cursor = 0;
    bool valid = false;
    ASSERT_EQ( MStringDeserialize( &s, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( s.text, nullptr );
    EXPECT_EQ( s.size_max, 0 );
    EXPECT_EQ( cursor, 4 );
}

// --- Type operations -------------------------------------------------------------

TEST_F( MStringTest, ClassMethodsCarryStringsThroughAnArray ) {
    // Giving mstring_class_methods makes this MArray handle MString elements. Array serialization,
    // deserialization and equality then go through the string operations instead of raw element
    // bytes.
    MArray strings;
    MArrayCreate( &strings, (int32_t)sizeof( MString ), &mstring_class_methods );
    MString item;
    MStringInit( &item );
    ASSERT_EQ( MStringCopyChars( &item, "one" ), SUCCESS );
    ASSERT_EQ( MArrayAppend( &strings, &item ), SUCCESS );
    ASSERT_EQ( MStringCopyChars( &item, "two" ), SUCCESS );
    ASSERT_EQ( MArrayAppend( &strings, &item ), SUCCESS );
    MStringDestroy( &item );

    ASSERT_EQ( MArraySerialize( &strings, &bytes ), SUCCESS );
    MArray back;
    MArrayCreate( &back, (int32_t)sizeof( MString ), &mstring_class_methods );
    int32_t cursor = 0;
    bool valid = false;
    ASSERT_EQ( MArrayDeserialize( &back, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MArrayIsEqual( &back, &strings ) );
    // MARRAY_AT indexes the deserialized array as MString elements; element 1 must read back as
    // "two".
    EXPECT_TRUE( MStringIsEqualChars( &MARRAY_AT( &back, MString, 1 ), "two" ) );
    MArrayDestroy( &back );
    MArrayDestroy( &strings );
}

// The exact comparison shows that MStringDump writes 70 spaces, then the text, with no newline
// after it.
TEST_F( MStringTest, DumpWritesIndentationThenText ) {
    std::string path = TestTempDir() + "/dump.txt";
    FILE *file = fopen( path.c_str(), "w+" );
    ASSERT_NE( file, nullptr );
    ASSERT_EQ( MStringCopyChars( &s, "text" ), SUCCESS );
    MStringDump( &s, 70, file );
    rewind( file );
    // The buffer starts zeroed and at most 127 bytes are read, but only the read count is used to
    // build the result.
    char buffer[ 128 ] = { 0 };
    size_t read = fread( buffer, 1, sizeof( buffer ) - 1, file );
    fclose( file );
    EXPECT_EQ( std::string( buffer, read ), std::string( 70, ' ' ) + "text" );
}

// --- Character walks and edits the interface uses ------------------------------

// Texts from players and spells may hold broken UTF-8: each broken sequence
// reads as one '?'. "a\xC3" is a two-byte lead without its continuation, and
// "\x80" a stray continuation byte.
struct CharAtCase {
    const char *name;
    const char *text;
    uint32_t n;
    uint32_t forward;   // MStringCharAt
    uint32_t backward;  // MStringCharAtReversed
};

// "a\xC3z" has a lead byte followed by 'z', which is not a continuation, so it reads as 'a', '?',
// 'z'. The 'z' survives from both ends, and from the end its order is z, ?, a.
const CharAtCase char_at_cases[] = {
    { "first_character", "a\xC3\xA9z", 0, 'a', 'z' },
    { "two_byte_character_decoded", "a\xC3\xA9z", 1, 0xE9, 0xE9 },
    { "last_character", "a\xC3\xA9z", 2, 'z', 'a' },
    { "past_the_end_gives_0", "a\xC3\xA9z", 3, 0, 0 },
    { "far_past_the_end_gives_0", "a\xC3\xA9z", 40, 0, 0 },
    { "empty_text_gives_0", "", 0, 0, 0 },
    { "three_byte_character", "\xE2\x82\xAC", 0, 0x20AC, 0x20AC },
    { "lead_without_continuation_is_one_question_mark", "a\xC3z", 1, '?', '?' },
    { "character_after_a_broken_lead_is_not_swallowed", "a\xC3z", 2, 'z', 'a' },
    { "stray_continuation_is_one_question_mark", "\x80" "b", 0, '?', 'b' },
    { "broken_sequence_counts_as_one_character_from_the_end", "\x80" "b", 1, 'b', '?' },
};

// Each row reads the same index from the front and from the back. A NULL string gives 0 either
// way, like an index past the end.
TEST_F( MStringTest, CharAtForwardAndBackwardTable ) {
    for ( const CharAtCase &c : char_at_cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, c.text ), SUCCESS );
        EXPECT_EQ( MStringCharAt( &s, c.n ), c.forward );
        EXPECT_EQ( MStringCharAtReversed( &s, c.n ), c.backward );
    }
    EXPECT_EQ( MStringCharAt( nullptr, 0 ), 0u );
    EXPECT_EQ( MStringCharAtReversed( nullptr, 0 ), 0u );
}

struct LimitCase {
    const char *name;
    const char *text;
    int32_t limit;
    const char *kept;
};

// The limit is in bytes, and a character that would be split is dropped whole. A broken sequence
// ends the kept text even when valid bytes follow: "ab\x80cdef" with limit 5 keeps only "ab".
const LimitCase limit_cases[] = {
    { "a_two_byte_character_that_would_be_split_goes_whole", "a\xC3\xA9", 2, "a" },
    { "a_limit_at_the_end_of_a_character_keeps_it", "a\xC3\xA9", 3, "a\xC3\xA9" },
    { "a_shorter_text_is_untouched", "abc", 10, "abc" },
    { "exactly_the_limit_is_untouched", "abc", 3, "abc" },
    { "ascii_cut_at_the_limit", "abcdef", 4, "abcd" },
    { "zero_keeps_nothing", "abc", 0, "" },
    { "three_byte_character_cut_before", "ab\xE2\x82\xAC", 4, "ab" },
    { "a_broken_sequence_ends_the_kept_prefix", "ab\x80" "cdef", 5, "ab" },
    { "a_lead_without_continuation_ends_it_too", "a\xC3" "bcdef", 4, "a" },
};

// Each row also checks that a NUL follows the kept bytes at text[len].
TEST_F( MStringTest, LimitBytesKeepsWholeCharactersOnly ) {
    for ( const LimitCase &c : limit_cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, c.text ), SUCCESS );
        MStringLimitBytes( &s, c.limit );
        EXPECT_EQ( Text( &s ), std::string( c.kept ) );
        EXPECT_EQ( s.text[ s.len ], 0 ) << "a NUL after the kept text";
    }
}

// MStringCopyFrom copies from a pointer inside the source up to its end; a pointer at text + len
// gives an empty target. On its own tail, "abcdef" from offset 2 becomes "cdef" inside the buffer
// being written. One byte past the end kills the process.
TEST_F( MStringTest, CopyFromTakesTheTailOfAText ) {
    TestText source( "hello world" );
    ASSERT_EQ( MStringCopyFrom( &s, &source.s, source.s.text + 6 ), SUCCESS );
    EXPECT_EQ( Text( &s ), "world" );
    ASSERT_EQ( MStringCopyFrom( &s, &source.s, source.s.text ), SUCCESS );
    EXPECT_EQ( Text( &s ), "hello world" );
    ASSERT_EQ( MStringCopyFrom( &s, &source.s, source.s.text + source.s.len ), SUCCESS );
    EXPECT_EQ( Text( &s ), "" ) << "an empty tail empties the target";
    // Its own tail: the source bytes lie in the buffer being written.
    ASSERT_EQ( MStringCopyChars( &s, "abcdef" ), SUCCESS );
    ASSERT_EQ( MStringCopyFrom( &s, &s, s.text + 2 ), SUCCESS );
    EXPECT_EQ( Text( &s ), "cdef" );
    // An empty regex accepts any death message, so only the fact that the process ends is checked.
    EXPECT_DEATH( MStringCopyFrom( &s, &source.s, source.s.text + source.s.len + 1 ), "" );
}

// MStringInsertChar places one byte at an offset from 0 to len, including into an empty string.
// Offset 3 is past len 2 of "ab" and kills the process.
TEST_F( MStringTest, InsertCharPutsOneByteAtAPosition ) {
    struct Case {
        const char *name;
        const char *text;
        int32_t at;
        char byte;
        const char *expect;
    } cases[] = {
        { "front", "bc", 0, 'a', "abc" },
        { "middle", "ac", 1, 'b', "abc" },
        { "end", "ab", 2, 'c', "abc" },
        { "into_empty", "", 0, 'x', "x" },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_EQ( MStringCopyChars( &s, c.text ), SUCCESS );
        ASSERT_EQ( MStringInsertChar( &s, c.at, c.byte ), SUCCESS );
        EXPECT_EQ( Text( &s ), std::string( c.expect ) );
    }
    ASSERT_EQ( MStringCopyChars( &s, "ab" ), SUCCESS );
    EXPECT_DEATH( MStringInsertChar( &s, 3, 'x' ), "" );
}

}  // namespace
