// A rectangle in window pixels, origin at the window's lower-left corner:
// the clip rectangle of text and 2D drawing. Only the four edges are read
// when clipping; is_set tells a rectangle that was given from one that was
// never filled in.
#pragma once

#include <cstdint>

struct bbox_t {
    int32_t x0; // left
    int32_t y0; // lower
    int32_t x1; // right
    int32_t y1; // upper
    uint8_t is_set;
};
