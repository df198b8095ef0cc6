// Images: loading PNG and 24-bit BMP files into byte arrays, and writing
// 24-bit BMP files (debugging dumps of world maps and value rasters).
//
// Every load gives its rows bottom first (the first row in memory is the
// bottom of the picture), the order in which the graphics layer uploads.
// Output layouts:
//
//   RGBA   4 bytes a pixel R, G, B, A; rows of width x 4 bytes. PNG always
//          gives this; BMP when RGBA is asked for.
//   RGB    3 bytes a pixel R, G, B; rows of width x 3 bytes plus the BMP row
//          padding (up to a multiple of 4). BMP only, when RGBA is not asked.
//
// Pixel and file buffers are byte arrays (element size 1) whose element count
// is the room the caller grants; nothing here grows or shrinks them. An image
// that does not fit is refused with a message.
//
// Problems of the file (missing, truncated, malformed, too large) never fail a
// load: the call returns 0 with a message appended to the error text (which
// may be NULL), and the outputs are then unspecified. Only failures of the
// program itself (formatting a message) return 1 with a trace.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

#define IMAGE_MAX_X_SIZE 8192
#define IMAGE_MAX_Y_SIZE 8192

// The file buffer ImageFormatLoadStandalone makes for itself.
#define IMAGE_STANDALONE_FILE_BUFFER_SIZE 4000000

// Picks the loader by the extension: the three characters after the last "."
// that end the name, "bmp" or "png" exactly (lower case). Anything else gives
// "unrecognized image format". rgba is read by the BMP loader only; PNG is
// always RGBA. 0/1.
int32_t ImageFormatLoad( const MString *path, MArray *pixels, MArray *file_buffer, int32_t *width, int32_t *height,
                         bool rgba, MString *error );
// ImageFormatLoad with a file buffer of its own (4,000,000 bytes, freed again)
// and BMP as RGB. 0/1.
int32_t ImageFormatLoadStandalone( const MString *path, MArray *pixels, int32_t *width, int32_t *height,
                                   MString *error );
