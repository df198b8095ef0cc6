// String arrays (an MArray of MString with the MString type operations: an
// append copies the string, destroying the array frees every string) and the
// text measuring and word wrapping that the interface lays out with.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

// What text measuring reads of a rendered face: the advance in pixels of each
// code point from 32 to 126, `stride` bytes apart from the first, and the scale
// the face is drawn at. The client's fonts hand out such a view of a face.
struct text_advances_t {
    const int32_t *advances;  // code point 32's advance
    int32_t stride;
    float draw_scale;
};

#define TEXT_ADVANCES_FIRST_CHAR 32
#define TEXT_ADVANCES_LAST_CHAR 126
#define TEXT_ADVANCES_FALLBACK_CHAR 63  // '?' stands in for anything outside the table

// Width in pixels of one character: advance times draw scale as a float
// product, truncated toward zero and held to the int32 range; a draw scale
// that is not a finite number counts as 0. Code points outside 32 to 126
// measure as '?'.
int32_t TextAdvancesCharWidth( const text_advances_t *face, uint32_t code_point );
// A float truncated toward zero, held to the int32 range; NaN is 0. Text
// drawing moves its pen with the same conversion.
int32_t TextTruncateToInt32( float value );
// a + b held to the int32 range.
int32_t TextAddSaturated( int32_t a, int64_t b );

// Line reading goes through a 15,000-byte buffer: a line, line end included,
// may be at most 14,998 bytes ("Input line is too long." beyond).
#define MARRAY_STRING_LINE_BUFFER_SIZE 15000

// Appends each line of a text file without its line end (LF or CRLF); empty
// lines too, and a last line without a line end. A file that cannot be opened
// or read sets read false and still succeeds.
int32_t MArrayStringAppendFromFile( MArray *array, const MString *file_name, bool *read );
// Index of the first element equal to the string, -1 when none.
int32_t MArrayStringFind( const MArray *array, const MString *string );
// Copies the chars into the caller's scratch string (NULL chars free its
// buffer) and appends a copy of it.
int32_t MArrayStringAppendChars( MArray *array, const char *chars, MString *scratch );

// Pixel width of the whole text, held to the int32 range. A broken UTF-8
// sequence is measured as one question mark: interface texts may carry what
// players and scripts wrote.
int32_t MStringWidthOffset( const MString *string, const text_advances_t *face );
// How many characters from *cursor fit in max_width. With word_wrap, a line
// that overflows after a blank ends just after the last blank passed. Moves
// *cursor to where the next line starts. Invalid UTF-8: success false.
int32_t Utf8ArrayMaxLengthMatchingWidth( const char **cursor, const char *end, uint32_t max_width,
                                         const text_advances_t *face, bool *success, bool word_wrap );
// How many characters, counted backwards from the character at the index
// (included; the character count stands for the last one), fit in max_width.
// A broken UTF-8 sequence counts as one question mark.
int32_t MStringMaxLengthMatchingWidthReversed( const MString *string, int32_t character_index, uint32_t max_width,
                                               const text_advances_t *face );
// How many characters of the string, from character index `first` on, fit in
// max_width; with break_at_space a run that overflows after a blank ends just
// after the last blank passed. A broken UTF-8 sequence is one question mark.
int32_t MStringMaxLengthMatchingWidth( const MString *string, int32_t first, uint32_t max_width,
                                       const text_advances_t *face, bool break_at_space );
// Pixel width of count characters from character index first (fewer when the
// text ends first), held to the int32 range; a broken sequence is one '?'.
int32_t MStringSubstringWidth( const MString *string, int32_t first, int32_t count, const text_advances_t *face );
// Where a byte position of a text kept as lines falls: the first line whose
// byte range holds it, and the column (bytes) within that line. The position
// just past the last byte is the end of the last line; an empty array gives
// line -1, column 0. Any other position is a broken invariant of the caller.
void MArrayStringGetCursorPosition( const MArray *lines, int32_t position, int32_t *line, int32_t *column );
// Word-wraps the text into lines appended to the array. A line wrapped at a
// blank keeps it at its end; a character wider than max_width, or a broken
// UTF-8 sequence, ends the split. An empty text gives one empty line, a NULL
// text none.
int32_t MArrayStringSplit( MArray *array, const MString *text, int32_t max_width, const text_advances_t *face );
