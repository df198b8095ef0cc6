#include "cs_image_format_png.h"

#include <spng.h>

#include "cs_error.h"
#include "cs_mfile.h"
#include "cs_raster.h"

static const error_module_t error_module[] = { "common\\cs_image_format_png.cpp" };

// The message of a failing decoder call.
static int32_t PngProblemCall( MString *problem, const MString *path, const char *call, int code ) {
    return MStringPrintf2( true, problem, "error while reading PNG file '%s': %s(): %s", MStringText( path ), call,
                           spng_strerror( code ) );
}

// Decodes the file's bytes; every problem of the file is a message in
// problem, the result is non-zero only when a message could not be written.
static int32_t PngDecode( const MString *path, const uint8_t *file_bytes, uint32_t file_size, MArray *pixels,
                          int32_t *width_out, int32_t *height_out, MString *problem ) {
    spng_ctx *ctx = spng_ctx_new( 0 );
    // Limits before anything is read: the decoder then refuses oversized
    // images and chunks from the header on, before it allocates for them.
    // The decoder's own chunk count limit is already ours, and it refuses to
    // have it changed before any chunk is read: it is only checked.
    int chunk_count_max = 0;
    if ( ctx == NULL || spng_set_image_limits( ctx, IMAGE_MAX_X_SIZE, IMAGE_MAX_Y_SIZE ) != 0 ||
         spng_set_chunk_limits( ctx, IMAGE_PNG_CHUNK_SIZE_MAX, IMAGE_PNG_CHUNK_SIZE_MAX ) != 0 ||
         spng_get_option( ctx, SPNG_CHUNK_COUNT_LIMIT, &chunk_count_max ) != 0 ||
         ( chunk_count_max > IMAGE_PNG_CHUNK_COUNT_MAX &&
           spng_set_option( ctx, SPNG_CHUNK_COUNT_LIMIT, IMAGE_PNG_CHUNK_COUNT_MAX ) != 0 ) ) {
        spng_ctx_free( ctx );
        return MStringPrintf2( true, problem, "error while reading PNG file '%s': spng_ctx_new() failed",
                               MStringText( path ) );
    }
    int32_t result = SUCCESS;
    int code = spng_set_png_buffer( ctx, file_bytes, file_size );
    size_t size = 0;
    struct spng_ihdr ihdr;
    if ( code != 0 ) {
        result = PngProblemCall( problem, path, "spng_set_png_buffer", code );
    } else if ( ( code = spng_decoded_image_size( ctx, SPNG_FMT_RGBA8, &size ) ) != 0 ) {
        result = PngProblemCall( problem, path, "spng_decoded_image_size", code );
    } else if ( size > (size_t)pixels->nb_elements ) {
        result = MStringPrintf2( true, problem, "error while reading PNG file '%s': content too large",
                                 MStringText( path ) );
    } else if ( ( code = spng_get_ihdr( ctx, &ihdr ) ) != 0 ) {
        result = PngProblemCall( problem, path, "spng_get_ihdr", code );
    } else if ( ( code = spng_decode_image( ctx, pixels->elements, size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS ) ) !=
                0 ) {
        result = PngProblemCall( problem, path, "spng_decode_image", code );
    } else {
        // The image limits set above keep both sides within 8192.
        M_ASSERT( ihdr.width >= 1 && ihdr.width <= IMAGE_MAX_X_SIZE );
        M_ASSERT( ihdr.height >= 1 && ihdr.height <= IMAGE_MAX_Y_SIZE );
        *width_out = (int32_t)ihdr.width;
        *height_out = (int32_t)ihdr.height;
        RasterFlip2( (uint8_t *)pixels->elements, (int32_t)ihdr.width * 4, ihdr.height );
    }
    spng_ctx_free( ctx );
    return result;
}

int32_t ImageFormatPngLoad( const MString *path, MArray *pixels, MArray *file_buffer, int32_t *width,
                            int32_t *height, bool rgba, MString *error ) {
    M_ASSERT( pixels != NULL && pixels->element_size == 1 );
    M_ASSERT( file_buffer != NULL && file_buffer->element_size == 1 );
    M_ASSERT( width != NULL && height != NULL );
    MString problem;
    MStringInit( &problem );
    uint32_t file_size = 0;
    int32_t result = MFileReadFull( path, file_buffer, &file_size, &problem );
    if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
        result = PngDecode( path, (const uint8_t *)file_buffer->elements, file_size, pixels, width, height, &problem );
    }
    if ( result == SUCCESS && error != NULL && !MStringIsEmpty( &problem ) ) {
        result = MStringAppend( error, &problem );
    }
    MStringDestroy( &problem );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
