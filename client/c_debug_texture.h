// The debug texture: a window-sized dynamic texture of the texture manager
// (resource RESOURCE_ID_DEBUG_TEXTURE) with a pattern that shows scaling and
// filtering faults at a glance. Its pixels live in the slot's copy (trc_data),
// RGBA, rows of width pixels one after another.
//
// For pixel (x, y) with cells cx = x / 32, cy = y / 32:
//
//   cx % 4   cy % 4   R = G = B                        (alpha always 255)
//   0        0        255 when x + y is odd, else 0
//   0        not 0    255 when x is odd, else 0
//   not 0    0        255 when y is odd, else 0
//   not 0    not 0    R = 255 x / width, G = 255 y / height (rounded down),
//                     B = 255 when cx + cy is odd, else 0
//
// So 32-pixel bands every 128 pixels drawn as one-pixel stripes (checkered
// where they cross), over a red-green gradient with a blue checkerboard.
#pragma once

#include <cstdint>

// Writes the pattern into the texture's pixel copy; no GL call.
void DebugTextureFill( int32_t texture_id );
// A dynamic texture of that size under the debug resource, filled with the
// pattern. "Error adding debug texture." when it cannot be made. 0/1.
int32_t DebugTextureCreate( int32_t width, int32_t height, int32_t *texture_id );
// The same texture rebuilt at a new size (the id stays) and filled again. 0/1.
int32_t DebugTextureResize( int32_t texture_id, int32_t width, int32_t height );
