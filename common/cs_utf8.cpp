// UTF-8 decoding and encoding for MString and the text layout.
#include "cs_utf8.h"

#include "cs_error.h"

static const error_module_t error_module[] = { "common\\cs_utf8.cpp" };

// Character-counting loops give up on a runaway text rather than spin forever.
#define UTF8_CHARACTERS_MAX 1000000000u

#define UTF8_IS_CONTINUATION( byte ) ( ( ( byte ) & 0xC0u ) == 0x80u )

// Pointers are compared as integers: the unbounded end and the "one before the
// origin" position are not pointers into any object.
static inline uintptr_t Address( const char *pointer ) {
    return (uintptr_t)pointer;
}

/*
====================
Utf8ArrayReadCodePoint

On an invalid sequence the cursor stops on the byte that broke it (a missing
continuation byte may be the text's NUL or the next character's lead byte, so
it is not consumed); it always moves by at least one byte, so a caller that
skips bad bytes makes progress.
====================
*/
uint32_t Utf8ArrayReadCodePoint( const char **cursor, const char *end, bool *success ) {
    M_ASSERT( Address( *cursor ) <= Address( end ) );
    if ( *cursor == end ) {
        *success = true;
        return 0;
    }
    const uint8_t *p = (const uint8_t *)*cursor;
    uint32_t lead = p[ 0 ];
    uint32_t continuation_count;
    uint32_t value;
    uint32_t minimum;
    if ( lead < 0x80u ) {
        *cursor += 1;
        *success = true;
        return lead;
    } else if ( lead < 0xC0u ) {
        // A continuation byte where a character should start.
        *cursor += 1;
        *success = false;
        return 0;
    } else if ( lead < 0xE0u ) {
        continuation_count = 1;
        value = lead & 0x1Fu;
        minimum = 0x80u;
    } else if ( lead < 0xF0u ) {
        continuation_count = 2;
        value = lead & 0x0Fu;
        minimum = 0x800u;
    } else if ( lead < 0xF8u ) {
        continuation_count = 3;
        value = lead & 0x07u;
        minimum = 0x10000u;
    } else {
        *cursor += 1;
        *success = false;
        return 0;
    }
    uint32_t examined = 1;
    for ( uint32_t i = 1; i <= continuation_count; i++ ) {
        if ( Address( *cursor ) + i >= Address( end ) || !UTF8_IS_CONTINUATION( p[ i ] ) ) {
            *cursor += examined;
            *success = false;
            return 0;
        }
        value = ( value << 6 ) | ( p[ i ] & 0x3Fu );
        examined++;
    }
    *cursor += examined;
    if ( value < minimum ) {
        // Overlong: the same value has a shorter form.
        *success = false;
        return 0;
    }
    *success = true;
    return value;
}

/*
====================
Utf8ArrayReadCodePointReversed

Steps back over at most three continuation bytes to the lead byte, then
decodes forward and requires the sequence to end exactly at the cursor.
====================
*/
uint32_t Utf8ArrayReadCodePointReversed( const char **cursor, const char *origin, bool *success ) {
    uintptr_t last = Address( *cursor );
    uintptr_t first_allowed = Address( origin );
    M_ASSERT( last + 1 >= first_allowed );
    if ( last + 1 == first_allowed ) {
        *success = true;
        return 0;
    }
    uintptr_t lead = last;
    uint32_t continuation_count = 0;
    while ( lead > first_allowed && continuation_count < 3 && UTF8_IS_CONTINUATION( *(const uint8_t *)lead ) ) {
        lead--;
        continuation_count++;
    }
    const char *read = (const char *)lead;
    bool valid = false;
    uint32_t value = Utf8ArrayReadCodePoint( &read, (const char *)( last + 1 ), &valid );
    // Moving to the byte before the lead keeps a caller that skips bad bytes
    // moving backwards.
    *cursor = (const char *)( lead - 1 );
    if ( !valid || Address( read ) != last + 1 ) {
        *success = false;
        return 0;
    }
    *success = true;
    return value;
}

uint8_t Utf8GetEncodedLength( uint32_t code_point ) {
    if ( code_point < 0x80u ) {
        return 1;
    }
    if ( code_point < 0x800u ) {
        return 2;
    }
    if ( code_point < 0x10000u ) {
        return 3;
    }
    M_ASSERT( code_point <= 0x10FFFFu );
    return 4;
}

void Utf8Encode( uint32_t code_point, char **cursor, const char *end ) {
    uint8_t length = Utf8GetEncodedLength( code_point );
    M_ASSERT( Address( *cursor ) + length <= Address( end ) );
    uint8_t *p = (uint8_t *)*cursor;
    switch ( length ) {
        case 1:
            p[ 0 ] = (uint8_t)code_point;
            break;
        case 2:
            p[ 0 ] = (uint8_t)( 0xC0u | ( code_point >> 6 ) );
            p[ 1 ] = (uint8_t)( 0x80u | ( code_point & 0x3Fu ) );
            break;
        case 3:
            p[ 0 ] = (uint8_t)( 0xE0u | ( code_point >> 12 ) );
            p[ 1 ] = (uint8_t)( 0x80u | ( ( code_point >> 6 ) & 0x3Fu ) );
            p[ 2 ] = (uint8_t)( 0x80u | ( code_point & 0x3Fu ) );
            break;
        default:
            p[ 0 ] = (uint8_t)( 0xF0u | ( code_point >> 18 ) );
            p[ 1 ] = (uint8_t)( 0x80u | ( ( code_point >> 12 ) & 0x3Fu ) );
            p[ 2 ] = (uint8_t)( 0x80u | ( ( code_point >> 6 ) & 0x3Fu ) );
            p[ 3 ] = (uint8_t)( 0x80u | ( code_point & 0x3Fu ) );
            break;
    }
    *cursor += length;
}

uint32_t Utf8ArrayLengthChars( const char *chars ) {
    if ( chars == NULL ) {
        return 0;
    }
    uint32_t count = 0;
    const char *cursor = chars;
    for ( ;; ) {
        bool success = false;
        uint32_t code_point = Utf8ArrayReadCodePoint( &cursor, UTF8_END_UNBOUNDED, &success );
        M_ASSERT( success );
        if ( code_point == 0 ) {
            return count;
        }
        count++;
        M_ASSERT( count < UTF8_CHARACTERS_MAX );
    }
}
