// MString: the one string type. UTF-8 text with an explicit byte length, in a
// heap buffer that grows to exactly the size asked for, or in a constant literal
// record that no operation may change.
//
// Heap string invariants: text is NULL exactly when size_max is 0; when len > 0
// the buffer holds len bytes of text and a NUL, and len + 1 <= size_max. Emptying
// keeps the buffer, so a string reused every frame does not reallocate.
//
// Literal record (same two leading fields, characters in place of the pointer):
//
//   int32   len
//   int32   size_max     -1
//   char[]  text + NUL   starts where `text` would be; at most 255 bytes of text
//
// Every writer wants a target that is neither NULL nor a literal (fatal
// otherwise); every reader takes a heap string, a literal or NULL. Sizes passed
// to writers always count the terminating NUL.
//
// Serialized form (little-endian, appended to a byte array):
//
//   int32   len
//   char[]  len bytes + NUL, only when len > 0   (empty: the four zero bytes)
//
// This header must not include cs_error.h (cs_error.h includes it).
#pragma once

#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "cs_utf8.h"

struct MArray;
struct ClassMethods;

struct MString {
    int32_t len;       // bytes of text, not counting the NUL
    int32_t size_max;  // bytes of the heap buffer; 0 without one; -1 for a literal
    char *text;        // the heap buffer or NULL
};

// A size (text + NUL) never exceeds this.
#define MSTRING_SIZE_MAX 1000000000
// Formatting goes through a stack buffer of this size; a result that does not
// fit with its NUL (15,000 bytes or more) is refused, never truncated.
#define MSTRING_FORMAT_BUFFER_SIZE 15000
// Longest text a literal record holds; a longer one becomes the stand-in text.
#define MSTRING_LITERAL_LENGTH_MAX 255
#define MSTRING_LITERAL_TOO_LONG "MString literal is too long"

// A message that quotes a text (a name a player typed, a value a spell gave)
// shows at most this many bytes of it, and "..." after a cut: no text a
// player can make takes a message past the formatting buffer.
#define MSTRING_QUOTED_MAX 200
#define MSTRING_QUOTED_CUT "..."

#define MSTRING_IS_NOT_LITERAL( string ) ( ( string )->size_max >= 0 )
#define MSTRING_IS_LITERAL( string ) ( ( string )->size_max < 0 )

// One shared empty text (a single NUL) that readers hand out for NULL, empty
// and buffer-less strings. Never write through it.
extern const char mstring_empty[ 1 ];

// The string type's operations: MStringInit, ClassMethodSucceed, MStringDestroy,
// MStringSerialize, MStringDeserialize, MStringCopy, MStringDump, MStringIsEqual,
// MStringMemorySize.
extern const ClassMethods mstring_class_methods;

// --- Literal records -----------------------------------------------------------

template <size_t N>
struct alignas( alignof( MString ) ) MStringLiteralRecord {
    int32_t len;
    int32_t size_max;
    char text[ N ];
};

static_assert( offsetof( MString, text ) == 8, "a literal's characters start where text would be" );

template <size_t N>
constexpr MStringLiteralRecord<N> MStringLiteralMake( const char ( &chars )[ N ] ) {
    MStringLiteralRecord<N> record{};
    record.size_max = -1;
    if ( N - 1 > MSTRING_LITERAL_LENGTH_MAX ) {
        // Only reachable for N > 256, so the stand-in always fits.
        constexpr char stand_in[] = MSTRING_LITERAL_TOO_LONG;
        record.len = (int32_t)( sizeof( stand_in ) - 1 );
        for ( size_t i = 0; i < sizeof( stand_in ); i++ ) {
            record.text[ i ] = stand_in[ i ];
        }
    } else {
        record.len = (int32_t)( N - 1 );
        for ( size_t i = 0; i < N; i++ ) {
            record.text[ i ] = chars[ i ];
        }
    }
    return record;
}

template <size_t N>
inline const MString *MStringLiteralAsString( const MStringLiteralRecord<N> *record ) {
    return reinterpret_cast<const MString *>( record );
}

// A constant literal MString from a string literal: const MString *.
//   const MString *key = MSTRING_LITERAL( "autoexec client" );
// Each expansion is its own constant record in read-only storage; taking it
// costs nothing at run time beyond a pointer.
#define MSTRING_LITERAL( chars )                                                                   \
    ( []() -> const MString * {                                                                    \
        static constexpr MStringLiteralRecord<sizeof( chars )> mstring_literal_record_ =          \
            MStringLiteralMake( chars );                                                           \
        return MStringLiteralAsString( &mstring_literal_record_ );                                 \
    }() )

// A named file-scope literal: MSTRING_LITERAL_DEFINE( command_quit, "quit" ) then
// use `command_quit` as a const MString *.
#define MSTRING_LITERAL_DEFINE( name, chars )                                                      \
    static constexpr MStringLiteralRecord<sizeof( chars )> name##_literal_record =                 \
        MStringLiteralMake( chars );                                                               \
    static const MString *const name = MStringLiteralAsString( &name##_literal_record )

// --- Reading (NULL and literals accepted) -------------------------------------

// len 0, size_max 0, text NULL; NULL is fatal.
void MStringInit( MString *string );
// A literal's characters, the buffer of a non-empty heap string, else mstring_empty.
const char *MStringText( const MString *string );
// True for NULL or len 0.
bool MStringIsEmpty( const MString *string );
// UTF-8 characters; 0 for NULL; invalid UTF-8 is fatal.
uint32_t MStringLengthChars( const MString *string );
// First byte of character n (from 0); n == character count gives the NUL; larger
// n or NULL gives mstring_empty. Invalid UTF-8 is fatal.
const char *MStringTextAtCharacter( const MString *string, uint32_t n );
// First byte of the (n + 1)-th character from the end (n 0: the last one);
// n == UINT32_MAX gives the NUL at the end. A text of n characters or fewer, or
// NULL, gives mstring_empty.
const char *MStringTextAtCharacterReversed( const MString *string, uint32_t n );
// Code point of character n (from 0); 0 at or past the end, or for NULL. A
// broken UTF-8 sequence reads as one '?': interface texts carry what players
// and spells wrote.
uint32_t MStringCharAt( const MString *string, uint32_t n );
// The same counted from the end: n 0 is the last character; 0 when the text
// has n characters or fewer. Broken sequences count as one '?' each.
uint32_t MStringCharAtReversed( const MString *string, uint32_t n );
// Bytes of the count characters that start at start (NUL-terminated text);
// 0 when the text ends before count characters were read. Invalid UTF-8 is fatal.
uint32_t MStringSubstringLength( const char *start, uint32_t count );
// A text as a message quotes it, held in the caller's record: quoting cannot
// fail and allocates nothing.
struct MStringQuoted {
    char text[ MSTRING_QUOTED_MAX + sizeof( MSTRING_QUOTED_CUT ) ];
};
// The text's first MSTRING_QUOTED_MAX bytes, cut back to the start of the
// character the limit falls in (never inside a UTF-8 sequence), with "..."
// after a cut; a shorter text whole. NULL or empty gives "". The result
// points into quoted.
const char *MStringQuote( const MString *string, MStringQuoted *quoted );
// The same for NUL-terminated chars (NULL gives "").
const char *MStringQuoteChars( const char *chars, MStringQuoted *quoted );
// Comparator: both NULL, NULL and empty, or same len and same bytes.
bool MStringIsEqual( const MString *a, const MString *b );
// NULL string equals NULL or empty chars; NULL chars equal only an empty string.
bool MStringIsEqualChars( const MString *string, const char *chars );
// Byte-wise suffix test; NULL or empty chars: true.
bool MStringEndsWithChars( const MString *string, const char *chars );
// MurmurHash3 x86 32-bit, seed 0, over the len bytes; 0 for NULL.
uint32_t MStringHash( const MString *string );
// sizeof( MString ) + size_max; a literal is fatal.
int32_t MStringMemorySize( const MString *string );
// The heap bytes alone (size_max, or 0 without a buffer), for a record that
// holds the string inline and counts its own sizeof; a literal is fatal.
int32_t MStringHeapSize( const MString *string );
// Indentation blanks then the text, flushed; no line end.
void MStringDump( const MString *string, int32_t indentation, FILE *file );
// Appends the serialized form to a byte array. 0/1.
int32_t MStringSerialize( const MString *string, MArray *bytes );

// --- Writing (target neither NULL nor a literal) ------------------------------

// The only allocator of buffers. new_size 0 frees the buffer. Otherwise a new
// buffer of exactly new_size bytes receives the first copy_len bytes of the text
// and, when split_offset > 0, the rest of the text and its NUL at split_offset
// (a gap for an insertion). len is not changed. On failure the string is
// unchanged. 0/1.
int32_t MStringSetSizeCopyAndSplit( MString *string, uint32_t new_size, uint32_t copy_len,
                                    uint32_t split_offset );
// Writes new_size - 1 bytes of text (after the kept text when appending); grows
// the buffer to exactly new_size when it is smaller, never shrinks it. A NULL
// source frees the buffer (not appending) or does nothing (appending). The
// source may lie in the string's own buffer only when no growth is needed. 0/1.
int32_t StringCopy2( MString *string, const char *source, uint32_t new_size, bool append );
// NULL chars free the buffer. 0/1.
int32_t MStringCopyChars( MString *string, const char *chars );
// Copy operator: NULL source empties the target. 0/1.
int32_t MStringCopy( MString *target, const MString *source );
// Target becomes the text of source from the byte at `from` (a pointer into
// source's text, its NUL included) to the end; an empty tail empties target.
// Target may be source itself. 0/1.
int32_t MStringCopyFrom( MString *target, const MString *source, const char *from );
// Inserts one byte at byte offset (offset <= len), the rest moving one place
// right. 0/1.
int32_t MStringInsertChar( MString *string, int32_t offset, char byte );
// Cuts the text in place to at most max_bytes without splitting a UTF-8
// sequence: the longest prefix of whole characters that fits is kept. A broken
// sequence ends the kept prefix before it, so what is left is always whole.
void MStringLimitBytes( MString *string, int32_t max_bytes );
// len 0, buffer kept.
void MStringEmpty( MString *string );
// Frees the buffer and zeroes the record; NULL does nothing; a literal is fatal.
void MStringDestroy( MString *string );
int32_t MStringAppend( MString *target, const MString *source );
int32_t MStringAppendChars( MString *string, const char *chars );
int32_t MStringAppendCharsN( MString *string, const char *bytes, int32_t count );
// Appends the code point encoded in UTF-8 (1 to 4 bytes). A value outside
// 0 .. 0x10FFFF is refused with "Invalid parameters." (it may come from a script).
int32_t MStringAppendUtf32( MString *string, int32_t value );
// count characters of source from character first; nothing when fewer remain.
int32_t MStringAppendSubstring( MString *target, const MString *source, uint32_t first, uint32_t count );
// Inserts count bytes at byte offset (offset <= len). 0/1.
int32_t StringInsert2( MString *string, const char *source, uint32_t count, uint32_t offset );
// Formats (the arguments may include the string's own text), then empties the
// string when overwrite is set, then appends the result. 0/1.
int32_t MStringPrintf2( bool overwrite, MString *string, const char *format, ... )
    __attribute__( ( format( printf, 3, 4 ) ) );
int32_t MStringAppendVPrintf( MString *string, const char *format, va_list arguments )
    __attribute__( ( format( printf, 2, 0 ) ) );
int32_t MStringInsertPrintf( MString *string, uint32_t offset, const char *format, ... )
    __attribute__( ( format( printf, 3, 4 ) ) );
// Replaces the character at position (a pointer into the string's text) by
// code_point; 0 truncates there. 0/1.
int32_t MStringSetChar2( MString *string, const char *position, uint32_t code_point );
int32_t MStringSetChar( MString *string, const char *position, uint32_t code_point );
// Replaces every character from by to. 0/1.
int32_t MStringReplaceChars( MString *string, uint32_t from, uint32_t to );
// Removes the byte at offset (offset < len).
void MStringRemoveChar( MString *string, int32_t offset );
void MStringRemoveTrailingNewlines( MString *string );
// Trailing then leading blanks (0x20 only).
void MStringTrim( MString *string );
// Upper-cases the first non-blank byte when it is a to z.
void MStringCapitalize( MString *string );
// Target becomes source with a backslash before every backslash and double
// quote, in a buffer of exactly 2 x len + 1 bytes. 0/1.
int32_t MStringEscape( MString *target, const MString *source );
// Copies field index of source's single-blank-separated fields; *found false
// (target untouched) when there is no such field. 0/1.
int32_t MStringCopyData( const MString *source, int32_t index, MString *target, bool *found );
// Deserializer: sets *valid true, reads at the byte index *cursor and moves it;
// short or malformed input clears *valid and still returns 0. 0/1.
int32_t MStringDeserialize( MString *string, const MArray *bytes, int32_t *cursor, bool *valid );
