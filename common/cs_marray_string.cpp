// String arrays, line reading, text measuring and word wrapping.
#include "cs_marray_string.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cs_error.h"
#include "cs_mfile.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_marray_string.cpp", "Input line is too long." };

static bool MArrayIsStringArray( const MArray *array ) {
    return array->element_size == (int32_t)sizeof( MString ) && array->class_methods.copy_operator != NULL;
}

// The whole file in one tracked buffer. A file that cannot be opened, sized or
// read leaves *data NULL and reports the problem in `problem`.
static int32_t MArrayStringLoadFile( const MString *file_name, uint8_t **data, uint32_t *size, MString *problem ) {
    MFile file;
    MFileInit( &file );
    *data = NULL;
    *size = 0;
    int32_t result = MFileOpen( &file, file_name, MFILE_ACCESS_TYPE_READ, problem );
    if ( result == SUCCESS && MFileIsOpened( &file ) ) {
        result = MFileDetermineSize( &file, problem );
        if ( result == SUCCESS && MStringIsEmpty( problem ) && file.size >= 0x7FFFFFFFLL ) {
            result = MStringPrintf2( false, problem, "'%s' file is too large", MStringText( file_name ) );
        }
        if ( result == SUCCESS && MStringIsEmpty( problem ) && file.size > 0 ) {
            *data = (uint8_t *)TrackedMalloc( (uint32_t)file.size );
            if ( *data == NULL ) {
                ERROR_PUSH( ERROR_KIND_MEMORY );
                result = 1;
            } else {
                *size = (uint32_t)file.size;
                result = MFileRead( &file, *data, *size, problem );
            }
        }
        int32_t close_result = MFileClose( &file, problem );
        if ( result == SUCCESS ) {
            result = close_result;
        }
    } else if ( result == SUCCESS && MStringIsEmpty( problem ) ) {
        result = MStringPrintf2( false, problem, "could not open '%s'", MStringText( file_name ) );
    }
    MFileDestroy( &file );
    if ( result != SUCCESS || !MStringIsEmpty( problem ) ) {
        TrackedFree( *data );
        *data = NULL;
        *size = 0;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MArrayStringAppendFromFile( MArray *array, const MString *file_name, bool *read ) {
    M_ASSERT( MArrayIsStringArray( array ) );
    *read = false;
    MString problem;
    MStringInit( &problem );
    uint8_t *data = NULL;
    uint32_t size = 0;
    int32_t result = MArrayStringLoadFile( file_name, &data, &size, &problem );
    bool loaded = result == SUCCESS && MStringIsEmpty( &problem );
    MStringDestroy( &problem );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !loaded ) {
        return SUCCESS;
    }
    uint32_t position = 0;
    while ( position < size && result == SUCCESS ) {
        // A piece runs up to and including its line feed, as the line buffer
        // takes it; a piece that fills the buffer is a line too long.
        const uint8_t *start = data + position;
        const uint8_t *line_feed = (const uint8_t *)memchr( start, '\n', size - position );
        uint32_t piece = line_feed != NULL ? (uint32_t)( line_feed - start ) + 1 : size - position;
        if ( piece >= MARRAY_STRING_LINE_BUFFER_SIZE - 1 ) {
            ERROR_PUSH( 100 );
            result = 1;
            break;
        }
        position += piece;
        // The buffer is a C text: a NUL byte ends the line there.
        uint32_t length = (uint32_t)strnlen( (const char *)start, piece );
        while ( length > 0 && ( start[ length - 1 ] == '\n' || start[ length - 1 ] == '\r' ) ) {
            length--;
        }
        result = MArrayAppendEmpty( array );
        if ( result == SUCCESS && length > 0 ) {
            MString *line = (MString *)MArrayGetLast( array );
            result = StringCopy2( line, (const char *)start, length + 1, false );
            if ( result != SUCCESS ) {
                MArrayTruncate( array, array->nb_elements - 1 );
            }
        }
    }
    TrackedFree( data );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *read = true;
    return SUCCESS;
}

int32_t MArrayStringFind( const MArray *array, const MString *string ) {
    int32_t count = MArraySize( array );
    for ( int32_t i = 0; i < count; i++ ) {
        if ( MStringIsEqual( &MARRAY_AT( array, MString, i ), string ) ) {
            return i;
        }
    }
    return -1;
}

int32_t MArrayStringAppendChars( MArray *array, const char *chars, MString *scratch ) {
    M_ASSERT( MArrayIsStringArray( array ) );
    if ( MStringCopyChars( scratch, chars ) != SUCCESS || MArrayAppend( array, scratch ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Interface texts can carry what a player typed or a script wrote, so a broken
// UTF-8 sequence is measured as one question mark instead of stopping the game.
static uint32_t TextReadCharacter( const char **cursor, const char *end ) {
    bool success = true;
    uint32_t code_point = Utf8ArrayReadCodePoint( cursor, end, &success );
    return success ? code_point : TEXT_ADVANCES_FALLBACK_CHAR;
}

int32_t TextTruncateToInt32( float value ) {
    // Checked before the conversion: a float past the int32 range has no
    // defined int32 value.
    if ( std::isnan( value ) ) {
        return 0;
    }
    if ( value >= 2147483648.0f ) {
        return INT32_MAX;
    }
    if ( value <= -2147483648.0f ) {
        return INT32_MIN;
    }
    return (int32_t)value;
}

int32_t TextAddSaturated( int32_t a, int64_t b ) {
    const int64_t sum = (int64_t)a + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

int32_t TextAdvancesCharWidth( const text_advances_t *face, uint32_t code_point ) {
    if ( code_point < TEXT_ADVANCES_FIRST_CHAR || code_point > TEXT_ADVANCES_LAST_CHAR ) {
        code_point = TEXT_ADVANCES_FALLBACK_CHAR;
    }
    const uint8_t *at = (const uint8_t *)face->advances + (size_t)( code_point - TEXT_ADVANCES_FIRST_CHAR ) * face->stride;
    int32_t advance;
    memcpy( &advance, at, sizeof( advance ) );
    // A float product, truncated: the same rounding the text drawing uses
    // when it places glyphs, so measured lines never come out wider than
    // drawn ones.
    const float scale = std::isfinite( face->draw_scale ) ? face->draw_scale : 0.0f;
    return TextTruncateToInt32( (float)advance * scale );
}

int32_t MStringWidthOffset( const MString *string, const text_advances_t *face ) {
    const char *cursor = MStringText( string );
    const char *end = cursor + ( MStringIsEmpty( string ) ? 0 : string->len );
    // Summed as the pen moves: every step held to the int32 range.
    int32_t width = 0;
    while ( cursor < end ) {
        uint32_t code_point = TextReadCharacter( &cursor, end );
        if ( code_point == 0 ) {
            break;
        }
        width = TextAddSaturated( width, TextAdvancesCharWidth( face, code_point ) );
    }
    return width;
}

// The fitting walk of both forms below. With broken_as_fallback a broken UTF-8
// sequence is measured as one '?' and the walk goes on; without, it stops
// there with *success false.
static int32_t MaxLengthMatchingWidth( const char **cursor, const char *end, uint32_t max_width,
                                       const text_advances_t *face, bool *success, bool word_wrap,
                                       bool broken_as_fallback ) {
    const char *p = *cursor;
    const char *after_blank = NULL;
    int32_t count_at_blank = 0;
    int32_t count = 0;
    uint64_t width = 0;
    *success = true;
    for ( ;; ) {
        const char *character = p;
        bool valid = true;
        uint32_t code_point = Utf8ArrayReadCodePoint( &p, end, &valid );
        if ( !valid && broken_as_fallback ) {
            code_point = TEXT_ADVANCES_FALLBACK_CHAR;
        } else if ( !valid ) {
            *success = false;
            *cursor = character;
            return count;
        }
        if ( code_point == 0 ) {
            *cursor = character;
            return count;
        }
        uint64_t character_width = (uint64_t)TextAdvancesCharWidth( face, code_point );
        if ( width + character_width > max_width ) {
            if ( word_wrap && after_blank != NULL ) {
                *cursor = after_blank;
                return count_at_blank;
            }
            *cursor = character;
            return count;
        }
        width += character_width;
        count++;
        if ( code_point == ' ' ) {
            after_blank = p;
            count_at_blank = count;
        }
    }
}

int32_t Utf8ArrayMaxLengthMatchingWidth( const char **cursor, const char *end, uint32_t max_width,
                                         const text_advances_t *face, bool *success, bool word_wrap ) {
    return MaxLengthMatchingWidth( cursor, end, max_width, face, success, word_wrap, false );
}

// The first byte of character index `first`, or end when the text has fewer
// characters; broken sequences count as one character each.
static const char *TextSkipCharacters( const char *text, const char *end, int32_t first ) {
    const char *p = text;
    for ( int32_t i = 0; i < first && p < end; i++ ) {
        const char *before = p;
        if ( TextReadCharacter( &p, end ) == 0 ) {
            return before;
        }
    }
    return p;
}

int32_t MStringMaxLengthMatchingWidth( const MString *string, int32_t first, uint32_t max_width,
                                       const text_advances_t *face, bool break_at_space ) {
    M_ASSERT( first >= 0 );
    const char *text = MStringText( string );
    const char *end = text + ( MStringIsEmpty( string ) ? 0 : string->len );
    const char *cursor = TextSkipCharacters( text, end, first );
    bool success = true;
    return MaxLengthMatchingWidth( &cursor, end, max_width, face, &success, break_at_space, true );
}

int32_t MStringSubstringWidth( const MString *string, int32_t first, int32_t count, const text_advances_t *face ) {
    M_ASSERT( first >= 0 );
    const char *text = MStringText( string );
    const char *end = text + ( MStringIsEmpty( string ) ? 0 : string->len );
    const char *p = TextSkipCharacters( text, end, first );
    int32_t width = 0;
    for ( int32_t i = 0; i < count && p < end; i++ ) {
        const uint32_t code_point = TextReadCharacter( &p, end );
        if ( code_point == 0 ) {
            break;
        }
        width = TextAddSaturated( width, TextAdvancesCharWidth( face, code_point ) );
    }
    return width;
}

void MArrayStringGetCursorPosition( const MArray *lines, int32_t position, int32_t *line, int32_t *column ) {
    const int32_t count = MArraySize( lines );
    if ( count == 0 ) {
        *line = -1;
        *column = 0;
        return;
    }
    int64_t before = 0;
    for ( int32_t i = 0; i < count; i++ ) {
        const int32_t length = MARRAY_AT( lines, MString, i ).len;
        // Unsigned: a position before this line's start wraps to a huge
        // value and never matches.
        const uint64_t offset = (uint64_t)( (int64_t)position - before );
        if ( offset < (uint64_t)length ) {
            *line = i;
            *column = (int32_t)offset;
            return;
        }
        before += length;
    }
    // Only the position just past the text may fall outside every line.
    M_ASSERT( before == position );
    *line = count - 1;
    *column = MARRAY_AT( lines, MString, count - 1 ).len;
}

int32_t MStringMaxLengthMatchingWidthReversed( const MString *string, int32_t character_index, uint32_t max_width,
                                               const text_advances_t *face ) {
    M_ASSERT( character_index >= 0 );
    const char *text = MStringText( string );
    const char *end = text + ( MStringIsEmpty( string ) ? 0 : string->len );
    // The characters that fit backwards from the index are the longest run
    // ending there whose widths sum to at most max_width: sum the widths up to
    // the index, then drop characters from the front until the sum fits. Only
    // forward decoding is needed, which copes with broken sequences.
    int64_t total = 0;
    int32_t last = -1;
    for ( const char *p = text; p < end && last < character_index; ) {
        uint32_t code_point = TextReadCharacter( &p, end );
        if ( code_point == 0 ) {
            break;
        }
        total += TextAdvancesCharWidth( face, code_point );
        last++;
    }
    // An index equal to the character count stands for the last character.
    M_ASSERT( character_index <= last + 1 );
    int32_t count = last + 1;
    for ( const char *p = text; count > 0 && total > (int64_t)max_width; count-- ) {
        total -= TextAdvancesCharWidth( face, TextReadCharacter( &p, end ) );
    }
    return count;
}

int32_t MArrayStringSplit( MArray *array, const MString *text, int32_t max_width, const text_advances_t *face ) {
    M_ASSERT( max_width > 0 );
    M_ASSERT( MArrayIsStringArray( array ) );
    if ( text == NULL ) {
        return SUCCESS;
    }
    if ( MStringIsEmpty( text ) ) {
        if ( MArrayAppendEmpty( array ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    const char *cursor = MStringText( text );
    const char *end = cursor + text->len;
    for ( ;; ) {
        const char *start = cursor;
        bool success = true;
        Utf8ArrayMaxLengthMatchingWidth( &cursor, end, (uint32_t)max_width, face, &success, true );
        // A broken UTF-8 sequence ends the text as a too-wide character does:
        // what came before it is kept.
        if ( cursor == start ) {
            break;
        }
        if ( MArrayAppendEmpty( array ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        MString *line = (MString *)MArrayGetLast( array );
        if ( StringCopy2( line, start, (uint32_t)( cursor - start ) + 1, false ) != SUCCESS ) {
            MArrayTruncate( array, array->nb_elements - 1 );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !success ) {
            break;
        }
    }
    return SUCCESS;
}
