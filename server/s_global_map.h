// The world's global maps as images: the development dump of the column data
// of every level (behind the generation switch dump_global_maps), written as
// BMP files into the logs folder.
//
// A level map has 16 chunks_x[m] + 1 samples per row and 16 chunks_z[m] + 1
// rows of doubles (4097 x 4097 at level 0, 65 x 65 at level 6); sample (i, j)
// at index j W + i stands for sample (i mod 16, j mod 16) of column chunk
// (i / 16, j / 16), so neighbouring chunks write their shared border with
// equal values. The height map (the height raster, landmarks and clamp
// included, not the floors) is built in the world's global map buffer, the
// forest and grass maps in two buffers of the same size taken for the call.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

struct InteractiveSocket;

#define GLOBAL_MAP_TYPE_RGB 0
#define GLOBAL_MAP_TYPE_FLOAT 1
#define GLOBAL_MAP_TYPE_DOUBLE 2
// The colour ramp of height and density images.
#define GLOBAL_MAP_PALETTE 3

// Writes width x height samples as a BMP image scaled between their smallest
// and largest value, then "Scale: %.3f .. %.3f\n" to the socket's console
// (nothing for NULL). Only doubles (map type 2) are drawn; another type, and
// a file that cannot be written, leave their message in error_text and no
// scale line. 0/1 (memory, or the writer's failure).
int32_t GlobalMapDump2( const MString *path, const double *data, int32_t width, int32_t height,
                        InteractiveSocket *socket, int32_t map_type, MString *error_text );
// Generates the column chunks of every level with all layers and writes per
// level m "height<m>.bmp", "forest<m>.bmp" and "grass<m>.bmp" into the logs
// folder, scales to the first player slot's console when it is connected.
// Not enough memory for the two extra maps, or a file that cannot be
// written, is an error with its message. 0/1.
int32_t ComputeAndDumpGlobalMaps( void );
// The allocation of the two extra maps (NULL: the tracked allocator), so that
// a machine without the memory can be played through in tests.
void GlobalMapDumpSetAllocator( void *( *allocate )( uint32_t size ) );
// Frees every column chunk below the top level and empties the server
// thread's request timestamps: the game goes on as if no dump had happened.
void GlobalMapsDumpForget( void );
