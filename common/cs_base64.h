// Base64 text of bytes, in the URL- and filename-safe alphabet (A-Z a-z 0-9 - _)
// with "=" padding to a multiple of four characters.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

// Above this encoded length the text would not fit an MString.
#define BASE64_ENCODED_LENGTH_MAX 999999996

// The bytes of a byte array (element size 1) as base64 text.
int32_t MArrayUint8Base64Encode( const MArray *bytes, MString *string );
// count bytes as base64, replacing the string's text; its buffer is exactly
// the encoded length + 1.
int32_t Base64Encode( const uint8_t *bytes, int32_t count, MString *string );
// The alphabet's character for a value 0 to 63.
char Base64EncodeSextet( uint8_t value );
