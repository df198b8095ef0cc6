// PNG files, decoded by libspng to RGBA 8 bits a channel with the
// transparency chunk applied, bottom row first.
#pragma once

#include <cstdint>

#include "cs_image_format.h"

// Limits handed to the decoder, so a hostile file cannot make it allocate
// without bound.
#define IMAGE_PNG_CHUNK_SIZE_MAX ( 64u * 1024u * 1024u )
#define IMAGE_PNG_CHUNK_COUNT_MAX 1000

// Reads the whole file into file_buffer (a file larger than its room is
// refused with the file module's message), then decodes it into pixels as
// RGBA. Messages: "error while reading PNG file '%s': spng_ctx_new() failed",
// "error while reading PNG file '%s': content too large" (pixels too small),
// and "error while reading PNG file '%s': %s(): %s" with the failing decoder
// call and the decoder's own text. rgba is not read. 0/1.
int32_t ImageFormatPngLoad( const MString *path, MArray *pixels, MArray *file_buffer, int32_t *width,
                            int32_t *height, bool rgba, MString *error );
