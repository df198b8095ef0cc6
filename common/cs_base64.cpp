// Base64 text, as identifiers and binary blobs travel inside JSON.
#include "cs_base64.h"

#include "cs_error.h"

// Encodes bytes as base64 text, three bytes to four characters of the alphabet, with "=" padding
// for a last group of one or two bytes. Base64Encode checks the length, sizes the string, writes
// the whole groups and then the padded tail. The byte-array wrapper and the sextet lookup both
// feed into it.
static const error_module_t error_module[] = { "common\\cs_base64.cpp", "Data too large for base64_encode." };

static const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

char Base64EncodeSextet( uint8_t value ) {
    M_ASSERT( value < 64 );
    return base64_alphabet[ value ];
}

int32_t Base64Encode( const uint8_t *bytes, int32_t count, MString *string ) {
    M_ASSERT( count >= 0 && ( bytes != NULL || count == 0 ) );
    // Computed in 64 bits because, for a count near INT32_MAX, four times the group count passes
    // the 32-bit range. Example: 5 bytes give 4 * (7 / 3) = 8 characters.
    int64_t encoded_length = 4 * ( ( (int64_t)count + 2 ) / 3 );
    if ( encoded_length > BASE64_ENCODED_LENGTH_MAX ) {
        ERROR_PUSH( 100 );
        return 1;
    }
    if ( MStringSetSizeCopyAndSplit( string, (uint32_t)encoded_length + 1, 0, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    char *out = string->text;
    int32_t i = 0;
    // The test i + 3 <= count stops before a partial group, leaving 0, 1 or 2 bytes in rest.
    for ( ; i + 3 <= count; i += 3 ) {
        uint32_t group = ( (uint32_t)bytes[ i ] << 16 ) | ( (uint32_t)bytes[ i + 1 ] << 8 ) | bytes[ i + 2 ];
        *out++ = Base64EncodeSextet( (uint8_t)( ( group >> 18 ) & 63 ) );
        *out++ = Base64EncodeSextet( (uint8_t)( ( group >> 12 ) & 63 ) );
        *out++ = Base64EncodeSextet( (uint8_t)( ( group >> 6 ) & 63 ) );
        *out++ = Base64EncodeSextet( (uint8_t)( group & 63 ) );
    }
    int32_t rest = count - i;
    if ( rest > 0 ) {
        uint32_t group = (uint32_t)bytes[ i ] << 16;
        // One leftover byte yields two characters and "=="; two leftover bytes yield three
        // characters and "=".
        if ( rest == 2 ) {
            group |= (uint32_t)bytes[ i + 1 ] << 8;
        }
        *out++ = Base64EncodeSextet( (uint8_t)( ( group >> 18 ) & 63 ) );
        *out++ = Base64EncodeSextet( (uint8_t)( ( group >> 12 ) & 63 ) );
        *out++ = rest == 2 ? Base64EncodeSextet( (uint8_t)( ( group >> 6 ) & 63 ) ) : '=';
        *out++ = '=';
    }
    *out = '\0';
    string->len = (int32_t)encoded_length;
    return SUCCESS;
}

int32_t MArrayUint8Base64Encode( const MArray *bytes, MString *string ) {
    M_ASSERT( bytes->element_size == 1 );
    if ( Base64Encode( (const uint8_t *)bytes->elements, bytes->nb_elements, string ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
