// Geometry containers of the client's chunks, as far as the chunk window
// keeps them: a container without graphics resources holds its geometry in
// memory until the mesh builder merges it into the terrain sets.
#pragma once

#include <cstdint>

#include "cs_marray.h"

struct toc_t {
    MArray tpts;                // per-texture geometry blocks, bytes until the drawing passes land
    uint8_t has_gpu_resources;  // a vertex array and its two buffers exist
    uint8_t valid_toc;          // the geometry matches the chunk
    int32_t current_tpt;        // -1: none
};

void TocInit( toc_t *toc );
void TocDestroy( toc_t *toc );
// No geometry, no current block, not valid; the resources stay.
void TocReset( toc_t *toc );
// Containers of chunks never get graphics resources (flag 0): nothing to do.
// A container that has them already is our own fault.
void GalTocAllocateResources( toc_t *toc, int32_t with_gpu_resources );
