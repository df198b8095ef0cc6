// 24-bit BMP files, read and written by the game itself.
//
// File layout (little-endian), a 54-byte header then the pixel rows:
//
//   offset size  field                 written        accepted on read
//        0    2  signature             "BM"           "BM"
//        2    4  file size             54 + image     ignored
//        6    4  reserved              0              ignored
//       10    4  pixel data offset     54             seeked to
//       14    4  header size           40             ignored
//       18    4  width                 1 ... 8192     1 ... 8192
//       22    4  height                1 ... 8192     1 ... 8192 (top-down files,
//                                                     negative height, refused)
//       26    2  planes                1              1
//       28    2  bits per pixel        24             24
//       30    4  compression           0              0
//       34    4  image size            height x row   0 (computed) or height x row
//       38   16  resolution, colours   0              colours used (offset 46) 0
//
//   row = width x 3 + padding up to a multiple of 4; pixels B, G, R; the
//   bottom row of the picture first.
//
// Colour key: loaded as RGBA, a pixel (R, G, B) = (126, 127, 128) becomes
// (0, 0, 0, 0), fully transparent, every other pixel gets alpha 255. That is
// how BMP textures carry transparency.
#pragma once

#include <cstdint>

#include "cs_image_format.h"

#define IMAGE_BMP_HEADER_SIZE 54
#define IMAGE_BMP_INFO_HEADER_SIZE 40

// Colour key of transparent BMP texture pixels.
#define IMAGE_BMP_KEY_R 126
#define IMAGE_BMP_KEY_G 127
#define IMAGE_BMP_KEY_B 128

// Source layouts for ImageFormatBmpSave (row 0 of the source is the top of
// the picture):
#define IMAGE_SOURCE_RGB_PADDED 0  // R, G, B; rows of width x 3 + BMP padding
#define IMAGE_SOURCE_RGB 1         // R, G, B; rows of width x 3
#define IMAGE_SOURCE_RGBA 2        // R, G, B, A; rows of width x 4 (alpha dropped)
#define IMAGE_SOURCE_GREY 3        // one byte, written as R = G = B
#define IMAGE_SOURCE_DOUBLE 5      // one double, coloured through a palette
#define IMAGE_SOURCE_FLOAT 6       // one float, coloured through a palette

// Bytes of one BMP row of width pixels, padding included.
int32_t ImageFormatBmpRowSize( int32_t width );

// Reads a 24-bit BMP file into pixels: RGB with the rows' padding kept, or
// RGBA without padding and with the colour key applied. Messages, in the order
// the checks run: "Error opening '%s'.", "Error reading from '%s'.",
// "Unsupported format in '%s'.", "Unsupported dimensions in '%s'.",
// "Unexpected data in the header of '%s'.", "Too large data in '%s'.",
// "Error seeking in '%s'.", "Error reading from '%s'.". The file buffer is not
// used. 0/1.
int32_t ImageFormatBmpLoad( const MString *path, MArray *pixels, MArray *file_buffer, int32_t *width,
                            int32_t *height, bool rgba, MString *error );

// Writes width x height source pixels of the given layout as a 24-bit BMP
// file, the source's last row first. Layouts 5 and 6 take their colours from
// palette palette_index through ColorMapD over value_min ... value_max. A null
// path or source, a side outside 1 ... 8192 or an unknown layout fails with
// "Invalid parameters."; a file that cannot be created or written is the
// message "Error opening '%s'." or "Error writing to '%s'." and the call
// returns 0. The file replaces an old one only once it is written whole. 0/1.
int32_t ImageFormatBmpSave( const MString *path, const void *source, int32_t width, int32_t height,
                            int32_t source_type, int32_t palette_index, double value_min, double value_max,
                            MString *error );
