// UTF-8 primitives under the string operations and text layout.
//
// What the decoder accepts:
//
//   first byte   bytes  values
//   0x00-0x7F    1      the byte itself (0 ends a text)
//   110xxxxx     2      0x80 .. 0x7FF
//   1110xxxx     3      0x800 .. 0xFFFF (surrogates pass)
//   11110xxx     4      0x10000 upward; leads F5-F7 reach up to 0x1FFFFF
//
// Every continuation byte is 10xxxxxx. A stray continuation byte, a lead byte
// F8-FF, a missing continuation byte (one at or past the end counts as missing)
// and an overlong form are invalid. The encoder takes 0 .. 0x10FFFF only.
#pragma once

#include <cstdint>

// Give this as `end` to read a NUL-terminated text up to its NUL.
#define UTF8_END_UNBOUNDED ( (const char *)UINTPTR_MAX )

// Decodes the character at *cursor and moves the cursor past it. At the end
// (*cursor == end) returns 0 with success. An invalid sequence returns 0 with
// success false, the cursor past the bytes examined. A 0 result with success
// means the end of the text or a NUL byte. A cursor past the end is fatal.
uint32_t Utf8ArrayReadCodePoint( const char **cursor, const char *end, bool *success );

// *cursor points at the last byte of a character: decodes that character and
// moves the cursor to the byte before its first byte. With the cursor one byte
// before origin returns 0 with success (the text is used up); further below is
// fatal. Invalid: 0, success false.
uint32_t Utf8ArrayReadCodePointReversed( const char **cursor, const char *origin, bool *success );

// 1 to 4; a code point above 0x10FFFF is fatal.
uint8_t Utf8GetEncodedLength( uint32_t code_point );

// Writes the encoding at *cursor and moves it; writing past end is fatal.
void Utf8Encode( uint32_t code_point, char **cursor, const char *end );

// Characters before the NUL; invalid UTF-8 is fatal (callers pass our own text).
uint32_t Utf8ArrayLengthChars( const char *chars );
