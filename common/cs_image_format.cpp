/*
 * Loads a BMP or PNG image by the three-letter extension after the last dot. The path, pixel
 * array, file buffer, size outputs, rgba flag and error text go to that format's loader. Any other
 * name only appends "unrecognized image format" to the error text and still returns 0. The
 * standalone variant reserves its own file buffer for the one call and asks for non-RGBA pixels.
 */
#include "cs_image_format.h"

#include <cstring>

#include "cs_error.h"
#include "cs_image_format_bmp.h"
#include "cs_image_format_png.h"

static const error_module_t error_module[] = { "common\\cs_image_format.cpp" };

// The three letters after the last "." when they end the name, else NULL.
static const char *ImageFormatExtension( const MString *path ) {
    const char *text = MStringText( path );
    const char *dot = strrchr( text, '.' );
    // The match is exact and case-sensitive. "a.png" gives "png", while "a.PNG", "a.jpeg" and
    // "dir.v1/pic" (the dot of a folder) are not recognized.
    if ( dot == NULL || strlen( dot + 1 ) != 3 ) {
        return NULL;
    }
    return dot + 1;
}

int32_t ImageFormatLoad( const MString *path, MArray *pixels, MArray *file_buffer, int32_t *width, int32_t *height,
                         bool rgba, MString *error ) {
    const char *extension = ImageFormatExtension( path );
    int32_t result;
    if ( extension != NULL && strcmp( extension, "bmp" ) == 0 ) {
        result = ImageFormatBmpLoad( path, pixels, file_buffer, width, height, rgba, error );
    } else if ( extension != NULL && strcmp( extension, "png" ) == 0 ) {
        result = ImageFormatPngLoad( path, pixels, file_buffer, width, height, rgba, error );
    } else {
        result = error != NULL ? MStringAppendChars( error, "unrecognized image format" ) : SUCCESS;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ImageFormatLoadStandalone( const MString *path, MArray *pixels, int32_t *width, int32_t *height,
                                   MString *error ) {
    MArray file_buffer;
    MArrayCreate( &file_buffer, 1, NULL );
    // The buffer is sized up front to IMAGE_STANDALONE_FILE_BUFFER_SIZE one-byte elements and
    // destroyed on every path.
    if ( MArrayAppendManyEmpty( &file_buffer, IMAGE_STANDALONE_FILE_BUFFER_SIZE ) != SUCCESS ) {
        MArrayDestroy( &file_buffer );
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t result = ImageFormatLoad( path, pixels, &file_buffer, width, height, false, error );
    MArrayDestroy( &file_buffer );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
