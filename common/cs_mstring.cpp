// MString operations. See cs_mstring.h for the record, the literal layout and
// the serialized form.
#include "cs_mstring.h"

#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray.h"
#include "cs_marray_uint8.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_mstring.cpp",
                                               "Reached internal limit for the string size." };

#define ERROR_KIND_STRING_LIMIT 100

// Longest text: a size of MSTRING_SIZE_MAX counts the NUL.
#define MSTRING_LENGTH_MAX ( MSTRING_SIZE_MAX - 1 )

// Character-counting loops give up on a runaway text rather than spin forever.
#define MSTRING_CHARACTERS_MAX 1000000000u

const char mstring_empty[ 1 ] = { 0 };

// Writers refuse a NULL or literal target outright: both are bugs in the caller.
#define MSTRING_ASSERT_WRITABLE( string ) \
    do {                                  \
        M_ASSERT( ( string ) != NULL );   \
        M_ASSERT( MSTRING_IS_NOT_LITERAL( string ) ); \
    } while ( 0 )

static inline const char *LiteralText( const MString *string ) {
    return reinterpret_cast<const char *>( string ) + offsetof( MString, text );
}

// True when [pointer, pointer + count) touches the string's heap buffer. A
// source inside the buffer must be read before the buffer is replaced.
static bool PointsIntoBuffer( const MString *string, const char *pointer ) {
    if ( string->text == NULL || pointer == NULL ) {
        return false;
    }
    uintptr_t begin = (uintptr_t)string->text;
    uintptr_t at = (uintptr_t)pointer;
    return at >= begin && at < begin + (uintptr_t)string->size_max;
}

// ============================================================================
// Reading
// ============================================================================

void MStringInit( MString *string ) {
    M_ASSERT( string != NULL );
    string->len = 0;
    string->size_max = 0;
    string->text = NULL;
}

static const char *QuoteBytes( const char *text, size_t length, MStringQuoted *quoted ) {
    if ( length <= MSTRING_QUOTED_MAX ) {
        memcpy( quoted->text, text, length );
        quoted->text[ length ] = 0;
        return quoted->text;
    }
    // Back to the first byte of the character that the limit cuts.
    size_t kept = MSTRING_QUOTED_MAX;
    while ( kept > 0 && ( (uint8_t)text[ kept ] & 0xC0 ) == 0x80 ) {
        kept--;
    }
    memcpy( quoted->text, text, kept );
    memcpy( quoted->text + kept, MSTRING_QUOTED_CUT, sizeof( MSTRING_QUOTED_CUT ) );
    return quoted->text;
}

const char *MStringQuote( const MString *string, MStringQuoted *quoted ) {
    const char *text = MStringText( string );
    // A text may hold a NUL: what a message shows of it stops there anyway.
    return QuoteBytes( text, strnlen( text, string != NULL && string->len > 0 ? (size_t)string->len : 0 ), quoted );
}

const char *MStringQuoteChars( const char *chars, MStringQuoted *quoted ) {
    if ( chars == NULL ) {
        chars = mstring_empty;
    }
    return QuoteBytes( chars, strnlen( chars, MSTRING_QUOTED_MAX + 1 ), quoted );
}

const char *MStringText( const MString *string ) {
    if ( string == NULL ) {
        return mstring_empty;
    }
    if ( MSTRING_IS_LITERAL( string ) ) {
        return LiteralText( string );
    }
    if ( string->text != NULL && string->len > 0 ) {
        return string->text;
    }
    return mstring_empty;
}

bool MStringIsEmpty( const MString *string ) {
    return string == NULL || string->len == 0;
}

uint32_t MStringLengthChars( const MString *string ) {
    if ( string == NULL ) {
        return 0;
    }
    const char *cursor = MStringText( string );
    const char *end = cursor + string->len;
    uint32_t count = 0;
    for ( ;; ) {
        bool success = false;
        const char *before = cursor;
        uint32_t code_point = Utf8ArrayReadCodePoint( &cursor, end, &success );
        M_ASSERT( success );
        if ( cursor == before || code_point == 0 ) {
            return count;
        }
        count++;
        M_ASSERT( count < MSTRING_CHARACTERS_MAX );
    }
}

const char *MStringTextAtCharacter( const MString *string, uint32_t n ) {
    if ( string == NULL ) {
        return mstring_empty;
    }
    const char *cursor = MStringText( string );
    const char *end = cursor + string->len;
    for ( uint32_t i = 0; i < n; i++ ) {
        bool success = false;
        uint32_t code_point = Utf8ArrayReadCodePoint( &cursor, end, &success );
        M_ASSERT( success );
        if ( code_point == 0 ) {
            // The text ended (or held a NUL) before character n.
            return mstring_empty;
        }
        M_ASSERT( i < MSTRING_CHARACTERS_MAX );
    }
    return cursor;
}

const char *MStringTextAtCharacterReversed( const MString *string, uint32_t n ) {
    if ( string == NULL ) {
        return mstring_empty;
    }
    const char *origin = MStringText( string );
    if ( n == UINT32_MAX ) {
        return origin + string->len;
    }
    if ( string->len == 0 ) {
        return mstring_empty;
    }
    const char *cursor = origin + string->len - 1;
    for ( uint32_t i = 0; i <= n; i++ ) {
        if ( cursor + 1 == origin ) {
            return mstring_empty;
        }
        bool success = false;
        Utf8ArrayReadCodePointReversed( &cursor, origin, &success );
        M_ASSERT( success );
        M_ASSERT( i < MSTRING_CHARACTERS_MAX );
    }
    return cursor + 1;
}

uint32_t MStringSubstringLength( const char *start, uint32_t count ) {
    M_ASSERT( start != NULL );
    const char *cursor = start;
    for ( uint32_t i = 0; i < count; i++ ) {
        bool success = false;
        uint32_t code_point = Utf8ArrayReadCodePoint( &cursor, UTF8_END_UNBOUNDED, &success );
        M_ASSERT( success );
        if ( code_point == 0 ) {
            return 0;
        }
        M_ASSERT( i < MSTRING_CHARACTERS_MAX );
    }
    return (uint32_t)( cursor - start );
}

bool MStringIsEqual( const MString *a, const MString *b ) {
    if ( a == NULL || b == NULL ) {
        return MStringIsEmpty( a ) && MStringIsEmpty( b );
    }
    if ( a->len != b->len ) {
        return false;
    }
    return strncmp( MStringText( a ), MStringText( b ), (size_t)a->len ) == 0;
}

bool MStringIsEqualChars( const MString *string, const char *chars ) {
    if ( chars == NULL ) {
        return MStringIsEmpty( string );
    }
    size_t length = strlen( chars );
    if ( string == NULL ) {
        return length == 0;
    }
    return length == (size_t)string->len && memcmp( MStringText( string ), chars, length ) == 0;
}

bool MStringEndsWithChars( const MString *string, const char *chars ) {
    if ( chars == NULL || chars[ 0 ] == 0 ) {
        return true;
    }
    if ( MStringIsEmpty( string ) ) {
        return false;
    }
    size_t length = strlen( chars );
    if ( length > (size_t)string->len ) {
        return false;
    }
    return memcmp( MStringText( string ) + string->len - length, chars, length ) == 0;
}

static inline uint32_t RotateLeft32( uint32_t x, int8_t r ) {
    return ( x << r ) | ( x >> ( 32 - r ) );
}

/*
====================
MStringHash

MurmurHash3, x86 32-bit variant, seed 0. Blocks are read byte by byte as
little-endian words so that the hash does not depend on the host or on the
alignment of the text; hash tables pick their line from the top bits.
====================
*/
uint32_t MStringHash( const MString *string ) {
    if ( string == NULL ) {
        return 0;
    }
    const uint8_t *data = (const uint8_t *)MStringText( string );
    const uint32_t length = (uint32_t)string->len;
    const uint32_t block_count = length / 4;
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    uint32_t h1 = 0;

    for ( uint32_t i = 0; i < block_count; i++ ) {
        const uint8_t *b = data + i * 4;
        uint32_t k1 = (uint32_t)b[ 0 ] | ( (uint32_t)b[ 1 ] << 8 ) | ( (uint32_t)b[ 2 ] << 16 ) |
                      ( (uint32_t)b[ 3 ] << 24 );
        k1 *= c1;
        k1 = RotateLeft32( k1, 15 );
        k1 *= c2;
        h1 ^= k1;
        h1 = RotateLeft32( h1, 13 );
        h1 = h1 * 5 + 0xe6546b64u;
    }

    const uint8_t *tail = data + block_count * 4;
    uint32_t k1 = 0;
    switch ( length & 3 ) {
        case 3:
            k1 ^= (uint32_t)tail[ 2 ] << 16;
            [[fallthrough]];
        case 2:
            k1 ^= (uint32_t)tail[ 1 ] << 8;
            [[fallthrough]];
        case 1:
            k1 ^= tail[ 0 ];
            k1 *= c1;
            k1 = RotateLeft32( k1, 15 );
            k1 *= c2;
            h1 ^= k1;
            break;
        default:
            break;
    }

    h1 ^= length;
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6bu;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35u;
    h1 ^= h1 >> 16;
    return h1;
}

int32_t MStringMemorySize( const MString *string ) {
    M_ASSERT( string != NULL );
    M_ASSERT( MSTRING_IS_NOT_LITERAL( string ) );
    return (int32_t)sizeof( MString ) + ( string->text != NULL ? string->size_max : 0 );
}

int32_t MStringHeapSize( const MString *string ) {
    return MStringMemorySize( string ) - (int32_t)sizeof( MString );
}

void MStringDump( const MString *string, int32_t indentation, FILE *file ) {
    LogWriteSpaces( file, indentation );
    fputs( MStringText( string ), file );
    fflush( file );
}

int32_t MStringSerialize( const MString *string, MArray *bytes ) {
    M_ASSERT( bytes != NULL && bytes->element_size == 1 );
    int32_t length = string != NULL ? string->len : 0;
    if ( MArrayUint8AppendInt32( bytes, length ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( length > 0 ) {
        // The text and its NUL: both a heap string and a literal keep one at len.
        if ( MArrayAppendMany( bytes, MStringText( string ), length + 1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// ============================================================================
// Writing
// ============================================================================

/*
====================
MStringSetSizeCopyAndSplit

The one place that allocates a buffer. The new buffer receives the first
copy_len bytes of the text and, with a split_offset, the rest of the text
followed by a NUL at split_offset, leaving a gap for an insertion. Returns 1
with the string unchanged when the arguments do not fit or allocation fails.
====================
*/
int32_t MStringSetSizeCopyAndSplit( MString *string, uint32_t new_size, uint32_t copy_len, uint32_t split_offset ) {
    MSTRING_ASSERT_WRITABLE( string );
    if ( new_size == 0 ) {
        if ( string->text != NULL ) {
            TrackedFree( string->text );
        }
        string->text = NULL;
        string->size_max = 0;
        return SUCCESS;
    }
    // size_max is an int32; a larger size could not be recorded faithfully.
    if ( new_size > MSTRING_SIZE_MAX ) {
        ERROR_PUSH( ERROR_KIND_STRING_LIMIT );
        return 1;
    }
    const uint64_t len = (uint64_t)string->len;
    if ( (uint64_t)copy_len + split_offset != 0 ) {
        if ( string->text == NULL || copy_len > len ) {
            ERROR_PUSH( ERROR_KIND_PARAMETERS );
            return 1;
        }
        if ( copy_len > 0 && (uint64_t)copy_len + 1 > new_size ) {
            ERROR_PUSH( ERROR_KIND_PARAMETERS );
            return 1;
        }
        if ( split_offset > 0 && (uint64_t)split_offset + ( len - copy_len ) + 1 > new_size ) {
            ERROR_PUSH( ERROR_KIND_PARAMETERS );
            return 1;
        }
    }
    char *buffer = (char *)TrackedMalloc( new_size );
    if ( buffer == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    if ( copy_len > 0 ) {
        memcpy( buffer, string->text, copy_len );
    }
    if ( split_offset > 0 ) {
        size_t rest = (size_t)( len - copy_len );
        memcpy( buffer + split_offset, string->text + copy_len, rest );
        // Written rather than copied: a buffer that was reserved and never
        // filled has no NUL of its own at len.
        buffer[ split_offset + rest ] = 0;
    }
    if ( string->text != NULL ) {
        TrackedFree( string->text );
    }
    string->text = buffer;
    string->size_max = (int32_t)new_size;
    return SUCCESS;
}

/*
====================
StringCopy2

Writes new_size - 1 bytes of text: the kept text (when appending) then bytes
from source, then a NUL. The buffer grows to exactly new_size when smaller and
never shrinks here. A source inside the string's own buffer (appending a
string to itself, copying a field of itself) is read from the new buffer after
a growth, so it never reads freed memory.
====================
*/
int32_t StringCopy2( MString *string, const char *source, uint32_t new_size, bool append ) {
    MSTRING_ASSERT_WRITABLE( string );
    const uint32_t kept = append ? (uint32_t)string->len : 0;
    if ( source == NULL ) {
        if ( !append ) {
            if ( string->text != NULL ) {
                TrackedFree( string->text );
            }
            string->text = NULL;
            string->size_max = 0;
            string->len = 0;
        }
        return SUCCESS;
    }
    M_ASSERT( new_size != 0 );
    if ( new_size > MSTRING_SIZE_MAX ) {
        ERROR_PUSH( ERROR_KIND_STRING_LIMIT );
        return 1;
    }
    M_ASSERT( new_size >= kept + 1 );
    if ( (int64_t)new_size > (int64_t)string->size_max ) {
        if ( PointsIntoBuffer( string, source ) ) {
            // Carry the whole current text over so that the source survives
            // at the same offset in the new buffer.
            size_t source_offset = (size_t)( source - string->text );
            uint32_t carried = (uint32_t)string->len;
            if ( MStringSetSizeCopyAndSplit( string, new_size, carried, 0 ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            source = string->text + source_offset;
        } else if ( MStringSetSizeCopyAndSplit( string, new_size, kept, 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    memmove( string->text + kept, source, new_size - kept - 1 );
    string->text[ new_size - 1 ] = 0;
    string->len = (int32_t)( new_size - 1 );
    return SUCCESS;
}

int32_t MStringCopyChars( MString *string, const char *chars ) {
    MSTRING_ASSERT_WRITABLE( string );
    if ( chars == NULL ) {
        return StringCopy2( string, NULL, 0, false );
    }
    size_t length = strlen( chars );
    if ( length > MSTRING_LENGTH_MAX ) {
        ERROR_PUSH( ERROR_KIND_STRING_LIMIT );
        return 1;
    }
    if ( StringCopy2( string, chars, (uint32_t)length + 1, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStringCopy( MString *target, const MString *source ) {
    MSTRING_ASSERT_WRITABLE( target );
    if ( source == NULL ) {
        MStringEmpty( target );
        return SUCCESS;
    }
    if ( StringCopy2( target, MStringText( source ), (uint32_t)source->len + 1, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MStringEmpty( MString *string ) {
    MSTRING_ASSERT_WRITABLE( string );
    string->len = 0;
    if ( string->text != NULL ) {
        string->text[ 0 ] = 0;
    }
}

void MStringDestroy( MString *string ) {
    if ( string == NULL ) {
        return;
    }
    M_ASSERT( MSTRING_IS_NOT_LITERAL( string ) && "Literals are immutable and can not be destroyed." );
    if ( string->text != NULL ) {
        TrackedFree( string->text );
    }
    string->len = 0;
    string->size_max = 0;
    string->text = NULL;
}

int32_t MStringAppend( MString *target, const MString *source ) {
    MSTRING_ASSERT_WRITABLE( target );
    if ( source == NULL ) {
        return SUCCESS;
    }
    uint32_t new_size = (uint32_t)target->len + (uint32_t)source->len + 1;
    if ( StringCopy2( target, MStringText( source ), new_size, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStringAppendChars( MString *string, const char *chars ) {
    MSTRING_ASSERT_WRITABLE( string );
    if ( chars == NULL ) {
        return SUCCESS;
    }
    size_t length = strlen( chars );
    if ( length > MSTRING_LENGTH_MAX ) {
        ERROR_PUSH( ERROR_KIND_STRING_LIMIT );
        return 1;
    }
    if ( StringCopy2( string, chars, (uint32_t)string->len + (uint32_t)length + 1, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStringAppendCharsN( MString *string, const char *bytes, int32_t count ) {
    MSTRING_ASSERT_WRITABLE( string );
    M_ASSERT( count >= 0 );
    if ( StringCopy2( string, bytes, (uint32_t)string->len + (uint32_t)count + 1, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStringAppendUtf32( MString *string, int32_t value ) {
    MSTRING_ASSERT_WRITABLE( string );
    if ( value < 0 || value > 0x10FFFF ) {
        ERROR_PUSH( ERROR_KIND_PARAMETERS );
        return 1;
    }
    char encoded[ 4 ];
    char *cursor = encoded;
    Utf8Encode( (uint32_t)value, &cursor, encoded + sizeof( encoded ) );
    if ( MStringAppendCharsN( string, encoded, (int32_t)( cursor - encoded ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStringAppendSubstring( MString *target, const MString *source, uint32_t first, uint32_t count ) {
    MSTRING_ASSERT_WRITABLE( target );
    if ( source == NULL ) {
        return SUCCESS;
    }
    const char *start = MStringTextAtCharacter( source, first );
    if ( *start == 0 ) {
        return SUCCESS;
    }
    uint32_t length = MStringSubstringLength( start, count );
    if ( StringCopy2( target, start, (uint32_t)target->len + length + 1, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
StringInsert2

Opens a gap of count bytes at offset and copies the source into it. A source
that lies in the string's own buffer is copied aside first, as opening the gap
moves or frees the bytes it points at.
====================
*/
int32_t StringInsert2( MString *string, const char *source, uint32_t count, uint32_t offset ) {
    MSTRING_ASSERT_WRITABLE( string );
    M_ASSERT( source != NULL );
    M_ASSERT( offset <= (uint32_t)string->len );
    if ( count == 0 ) {
        return SUCCESS;
    }
    const uint64_t new_len = (uint64_t)string->len + count;
    if ( new_len > MSTRING_LENGTH_MAX ) {
        ERROR_PUSH( ERROR_KIND_STRING_LIMIT );
        return 1;
    }
    char *aside = NULL;
    if ( PointsIntoBuffer( string, source ) ) {
        aside = (char *)TrackedMalloc( count );
        if ( aside == NULL ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
        memcpy( aside, source, count );
        source = aside;
    }
    const uint32_t len = (uint32_t)string->len;
    int32_t result = SUCCESS;
    if ( (int64_t)string->size_max < (int64_t)new_len + 1 ) {
        // A string without a buffer has nothing to carry over: a plain new
        // buffer, with the NUL written below.
        uint32_t copy_len = string->text != NULL ? offset : 0;
        uint32_t split = string->text != NULL ? offset + count : 0;
        result = MStringSetSizeCopyAndSplit( string, (uint32_t)new_len + 1, copy_len, split );
    } else {
        memmove( string->text + offset + count, string->text + offset, len - offset );
    }
    if ( result == SUCCESS ) {
        memcpy( string->text + offset, source, count );
        string->text[ new_len ] = 0;
        string->len = (int32_t)new_len;
    } else {
        ERROR_PUSH_TRACE();
    }
    if ( aside != NULL ) {
        TrackedFree( aside );
    }
    return result;
}

// Formats into the caller's MSTRING_FORMAT_BUFFER_SIZE buffer. Returns false
// when the result does not fit with its NUL or the format cannot be applied.
static bool FormatBounded( char *buffer, uint32_t *length, const char *format, va_list arguments ) {
    M_ASSERT( format != NULL );
    int written = vsnprintf( buffer, MSTRING_FORMAT_BUFFER_SIZE, format, arguments );
    if ( written < 0 || written >= MSTRING_FORMAT_BUFFER_SIZE ) {
        return false;
    }
    *length = (uint32_t)written;
    return true;
}

static int32_t AppendFormatted( bool overwrite, MString *string, const char *format, va_list arguments ) {
    char buffer[ MSTRING_FORMAT_BUFFER_SIZE ];
    uint32_t length = 0;
    if ( !FormatBounded( buffer, &length, format, arguments ) ) {
        ERROR_PUSH( ERROR_KIND_STRING_LIMIT );
        return 1;
    }
    // Emptied only now: the arguments may have pointed at this string's text.
    if ( overwrite ) {
        MStringEmpty( string );
    }
    if ( StringCopy2( string, buffer, (uint32_t)string->len + length + 1, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStringPrintf2( bool overwrite, MString *string, const char *format, ... ) {
    MSTRING_ASSERT_WRITABLE( string );
    va_list arguments;
    va_start( arguments, format );
    int32_t result = AppendFormatted( overwrite, string, format, arguments );
    va_end( arguments );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

int32_t MStringAppendVPrintf( MString *string, const char *format, va_list arguments ) {
    MSTRING_ASSERT_WRITABLE( string );
    va_list copy;
    va_copy( copy, arguments );
    int32_t result = AppendFormatted( false, string, format, copy );
    va_end( copy );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

int32_t MStringInsertPrintf( MString *string, uint32_t offset, const char *format, ... ) {
    MSTRING_ASSERT_WRITABLE( string );
    char buffer[ MSTRING_FORMAT_BUFFER_SIZE ];
    uint32_t length = 0;
    va_list arguments;
    va_start( arguments, format );
    bool formatted = FormatBounded( buffer, &length, format, arguments );
    va_end( arguments );
    if ( !formatted ) {
        ERROR_PUSH( ERROR_KIND_PARAMETERS );
        return 1;
    }
    if ( StringInsert2( string, buffer, length, offset ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
MStringSetChar2

Replaces the character at position. A position at the end of the text (its
NUL) has no character to replace: the code point is appended there.
====================
*/
int32_t MStringSetChar2( MString *string, const char *position, uint32_t code_point ) {
    MSTRING_ASSERT_WRITABLE( string );
    M_ASSERT( position != mstring_empty );
    M_ASSERT( string->text != NULL );
    M_ASSERT( position >= string->text && position <= string->text + string->len );
    const uint32_t offset = (uint32_t)( position - string->text );
    if ( code_point == 0 ) {
        string->text[ offset ] = 0;
        string->len = (int32_t)offset;
        return SUCCESS;
    }
    const char *cursor = position;
    bool success = false;
    Utf8ArrayReadCodePoint( &cursor, string->text + string->len, &success );
    M_ASSERT( success );
    const uint32_t old_length = (uint32_t)( cursor - position );
    const uint32_t new_length = Utf8GetEncodedLength( code_point );
    const uint32_t len = (uint32_t)string->len;
    if ( new_length > old_length ) {
        const uint32_t grow = new_length - old_length;
        if ( (uint64_t)len + grow > MSTRING_LENGTH_MAX ) {
            ERROR_PUSH( ERROR_KIND_STRING_LIMIT );
            return 1;
        }
        if ( MStringSetSizeCopyAndSplit( string, len + grow + 1, offset, offset + grow ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        string->len = (int32_t)( len + grow );
    } else if ( new_length < old_length ) {
        const uint32_t shrink = old_length - new_length;
        memmove( string->text + offset + new_length, string->text + offset + old_length, len - offset - old_length );
        string->len = (int32_t)( len - shrink );
        string->text[ string->len ] = 0;
    }
    char *write = string->text + offset;
    Utf8Encode( code_point, &write, string->text + string->len );
    return SUCCESS;
}

int32_t MStringSetChar( MString *string, const char *position, uint32_t code_point ) {
    MSTRING_ASSERT_WRITABLE( string );
    if ( MStringSetChar2( string, position, code_point ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
MStringReplaceChars

Walks by byte offset rather than by character index: a replacement may move
the buffer, but the offset of the character after it stays computable.
====================
*/
int32_t MStringReplaceChars( MString *string, uint32_t from, uint32_t to ) {
    MSTRING_ASSERT_WRITABLE( string );
    M_ASSERT( string->text != NULL );
    uint32_t offset = 0;
    uint32_t characters = 0;
    while ( offset < (uint32_t)string->len ) {
        const char *position = string->text + offset;
        const char *cursor = position;
        bool success = false;
        uint32_t code_point = Utf8ArrayReadCodePoint( &cursor, string->text + string->len, &success );
        M_ASSERT( success );
        uint32_t step = (uint32_t)( cursor - position );
        if ( code_point == from ) {
            if ( MStringSetChar( string, position, to ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( to == 0 ) {
                return SUCCESS;
            }
            cursor = string->text + offset;
            uint32_t replaced = Utf8ArrayReadCodePoint( &cursor, string->text + string->len, &success );
            M_ASSERT( success && replaced == to );
            step = (uint32_t)( cursor - ( string->text + offset ) );
        }
        offset += step;
        characters++;
        M_ASSERT( characters < MSTRING_CHARACTERS_MAX );
    }
    return SUCCESS;
}

void MStringRemoveChar( MString *string, int32_t offset ) {
    MSTRING_ASSERT_WRITABLE( string );
    M_ASSERT( string->text != NULL );
    M_ASSERT( offset >= 0 && offset < string->len );
    memmove( string->text + offset, string->text + offset + 1, (size_t)( string->len - offset - 1 ) );
    string->len--;
    string->text[ string->len ] = 0;
}

void MStringRemoveTrailingNewlines( MString *string ) {
    MSTRING_ASSERT_WRITABLE( string );
    while ( string->len > 0 && ( string->text[ string->len - 1 ] == '\n' || string->text[ string->len - 1 ] == '\r' ) ) {
        string->text[ string->len - 1 ] = 0;
        string->len--;
    }
}

void MStringTrim( MString *string ) {
    MSTRING_ASSERT_WRITABLE( string );
    if ( string->text == NULL ) {
        return;
    }
    int32_t len = string->len;
    while ( len > 0 && string->text[ len - 1 ] == ' ' ) {
        len--;
    }
    int32_t lead = 0;
    while ( lead < len && string->text[ lead ] == ' ' ) {
        lead++;
    }
    memmove( string->text, string->text + lead, (size_t)( len - lead ) );
    string->len = len - lead;
    string->text[ string->len ] = 0;
}

void MStringCapitalize( MString *string ) {
    MSTRING_ASSERT_WRITABLE( string );
    if ( string->text == NULL ) {
        return;
    }
    int32_t i = 0;
    while ( i < string->len && string->text[ i ] == ' ' ) {
        i++;
    }
    if ( i < string->len && string->text[ i ] >= 'a' && string->text[ i ] <= 'z' ) {
        string->text[ i ] -= 32;
    }
}

/*
====================
MStringEscape

The escaped copy is written into a fresh buffer before the target's old one is
freed, so escaping a string into itself works.
====================
*/
int32_t MStringEscape( MString *target, const MString *source ) {
    MSTRING_ASSERT_WRITABLE( target );
    M_ASSERT( source != NULL );
    const uint64_t size = 2 * (uint64_t)source->len + 1;
    if ( size > MSTRING_SIZE_MAX ) {
        MStringEmpty( target );
        ERROR_PUSH( ERROR_KIND_STRING_LIMIT );
        return 1;
    }
    char *buffer = (char *)TrackedMalloc( (uint32_t)size );
    if ( buffer == NULL ) {
        MStringEmpty( target );
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    const char *text = MStringText( source );
    uint32_t written = 0;
    for ( int32_t i = 0; i < source->len; i++ ) {
        if ( text[ i ] == '\\' || text[ i ] == '"' ) {
            buffer[ written++ ] = '\\';
        }
        buffer[ written++ ] = text[ i ];
    }
    buffer[ written ] = 0;
    if ( target->text != NULL ) {
        TrackedFree( target->text );
    }
    target->text = buffer;
    target->size_max = (int32_t)size;
    target->len = (int32_t)written;
    return SUCCESS;
}

int32_t MStringCopyData( const MString *source, int32_t index, MString *target, bool *found ) {
    MSTRING_ASSERT_WRITABLE( target );
    *found = false;
    if ( MStringIsEmpty( source ) || index < 0 ) {
        return SUCCESS;
    }
    const char *text = MStringText( source );
    const int32_t len = source->len;
    int32_t start = 0;
    for ( int32_t k = 0; k < index; k++ ) {
        const char *blank = (const char *)memchr( text + start, ' ', (size_t)( len - start ) );
        if ( blank == NULL ) {
            return SUCCESS;
        }
        start = (int32_t)( blank - text ) + 1;
    }
    const char *blank = (const char *)memchr( text + start, ' ', (size_t)( len - start ) );
    int32_t end = blank != NULL ? (int32_t)( blank - text ) : len;
    *found = true;
    if ( StringCopy2( target, text + start, (uint32_t)( end - start ) + 1, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
MStringDeserialize

The claimed length is checked against the bytes left, and the stored NUL is
required, before anything is allocated: the bytes may come from a save file or
from the other end of the connection.
====================
*/
int32_t MStringDeserialize( MString *string, const MArray *bytes, int32_t *cursor, bool *valid ) {
    MSTRING_ASSERT_WRITABLE( string );
    M_ASSERT( bytes != NULL && cursor != NULL && valid != NULL );
    *valid = true;
    const int32_t total = bytes->nb_elements;
    if ( bytes->element_size != 1 || *cursor < 0 || *cursor > total ) {
        *valid = false;
        return SUCCESS;
    }
    const uint8_t *data = (const uint8_t *)bytes->elements;
    int32_t length = 0;
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &length ) ) {
        return SUCCESS;
    }
    int64_t left = (int64_t)total - *cursor;
    if ( length == 0 ) {
        StringCopy2( string, NULL, 0, false );
        return SUCCESS;
    }
    if ( length < 0 ) {
        *valid = false;
        return SUCCESS;
    }
    // Too long, longer than what is left, or without its NUL: the string is
    // left empty, as a read that had started would leave it.
    if ( length > MSTRING_LENGTH_MAX || (int64_t)length + 1 > left || data[ *cursor + length ] != 0 ) {
        MStringEmpty( string );
        *valid = false;
        return SUCCESS;
    }
    MStringEmpty( string );
    if ( MStringSetSizeCopyAndSplit( string, (uint32_t)length + 1, 0, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    memcpy( string->text, data + *cursor, (size_t)length + 1 );
    *cursor += length + 1;
    string->len = length;
    return SUCCESS;
}

// ============================================================================
// Type operations
// ============================================================================

static void MStringInitSlot( void *element ) {
    MStringInit( (MString *)element );
}
static void MStringDestroySlot( void *element ) {
    MStringDestroy( (MString *)element );
}
static int32_t MStringSerializeSlot( const void *element, MArray *bytes ) {
    return MStringSerialize( (const MString *)element, bytes );
}
static int32_t MStringDeserializeSlot( void *element, const MArray *bytes, int32_t *cursor, bool *valid ) {
    return MStringDeserialize( (MString *)element, bytes, cursor, valid );
}
static int32_t MStringCopySlot( void *target, const void *source ) {
    return MStringCopy( (MString *)target, (const MString *)source );
}
static void MStringDumpSlot( const void *element, int32_t indentation, FILE *file ) {
    MStringDump( (const MString *)element, indentation, file );
}
static bool MStringIsEqualSlot( const void *a, const void *b ) {
    return MStringIsEqual( (const MString *)a, (const MString *)b );
}
static int32_t MStringMemorySizeSlot( const void *element ) {
    return MStringMemorySize( (const MString *)element );
}

const ClassMethods mstring_class_methods = {
    MStringInitSlot,      ClassMethodSucceed, MStringDestroySlot,  MStringSerializeSlot,   MStringDeserializeSlot,
    MStringCopySlot,      MStringDumpSlot,    MStringIsEqualSlot,  MStringMemorySizeSlot,
};

// ---------------------------------------------------------------------------
// Character reading for the interface's text walks. What a player typed or a
// spell wrote may hold broken UTF-8; each broken sequence reads as one '?', as
// the text measures and the printer show it, rather than stopping the game.

// The next character of [*cursor, end), '?' for a broken sequence; 0 at the
// end or at a NUL (the text ends there).
static uint32_t ReadCharacterLenient( const char **cursor, const char *end ) {
    bool success = true;
    const uint32_t code_point = Utf8ArrayReadCodePoint( cursor, end, &success );
    return success ? code_point : (uint32_t)'?';
}

uint32_t MStringCharAt( const MString *string, uint32_t n ) {
    if ( string == NULL ) {
        return 0;
    }
    const char *cursor = MStringText( string );
    const char *end = cursor + string->len;
    for ( uint32_t i = 0;; i++ ) {
        const uint32_t code_point = ReadCharacterLenient( &cursor, end );
        if ( code_point == 0 || i == n ) {
            return code_point;
        }
    }
}

uint32_t MStringCharAtReversed( const MString *string, uint32_t n ) {
    if ( string == NULL ) {
        return 0;
    }
    // Counted forward: a broken sequence is only well delimited read from its
    // start, and the forward reading is the one every other walk agrees with.
    const char *cursor = MStringText( string );
    const char *end = cursor + string->len;
    uint32_t count = 0;
    while ( ReadCharacterLenient( &cursor, end ) != 0 ) {
        count++;
    }
    if ( n >= count ) {
        return 0;
    }
    return MStringCharAt( string, count - 1 - n );
}

int32_t MStringCopyFrom( MString *target, const MString *source, const char *from ) {
    MSTRING_ASSERT_WRITABLE( target );
    const char *text = MStringText( source );
    const int32_t length = source != NULL ? source->len : 0;
    M_ASSERT( from >= text && from <= text + length );
    const uint32_t tail = (uint32_t)( text + length - from );
    if ( tail == 0 ) {
        MStringEmpty( target );
        return SUCCESS;
    }
    // StringCopy2 copes with a source inside the target's own buffer.
    if ( StringCopy2( target, from, tail + 1, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStringInsertChar( MString *string, int32_t offset, char byte ) {
    MSTRING_ASSERT_WRITABLE( string );
    M_ASSERT( offset >= 0 && offset <= string->len );
    if ( StringInsert2( string, &byte, 1, (uint32_t)offset ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MStringLimitBytes( MString *string, int32_t max_bytes ) {
    MSTRING_ASSERT_WRITABLE( string );
    M_ASSERT( max_bytes >= 0 );
    if ( string->len <= max_bytes ) {
        return;
    }
    const char *start = string->text;
    const char *end = start + string->len;
    const char *cursor = start;
    const char *kept = start;
    while ( cursor < end ) {
        bool success = true;
        const uint32_t code_point = Utf8ArrayReadCodePoint( &cursor, end, &success );
        // A broken sequence or a NUL ends what can be kept whole.
        if ( !success || code_point == 0 || cursor - start > max_bytes ) {
            break;
        }
        kept = cursor;
    }
    string->len = (int32_t)( kept - start );
    string->text[ string->len ] = 0;
}
