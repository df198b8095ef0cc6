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
//
// The world's global map is also a debugging picture seen from above, one
// pixel per block column (4096 x 4096), RGB bytes row by row. With the
// generation switch draw_templates_in_global_map (on only with the debug
// flag) the world prepares it cleared, and every structure instance placed
// paints its footprint in its template's map colour. The dump keeps that
// picture (the height maps then take a buffer of their own) and writes it
// last, as "fullmap.bmp" in the logs folder.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

struct Chunk3d;
struct GlobalMap;
struct InteractiveSocket;

#define GLOBAL_MAP_TYPE_RGB 0
#define GLOBAL_MAP_TYPE_FLOAT 1
#define GLOBAL_MAP_TYPE_DOUBLE 2
// The colour ramp of height and density images.
#define GLOBAL_MAP_PALETTE 3

// The picture's side in pixels (block columns), whatever its type.
#define GLOBAL_MAP_PICTURE_SIDE 4096
// "No data" in an RGB map: what clearing writes.
#define GLOBAL_MAP_CLEAR_R 181
#define GLOBAL_MAP_CLEAR_G 230
#define GLOBAL_MAP_CLEAR_B 29
// The picture's file in the logs folder.
#define GLOBAL_MAP_PICTURE_FILE "%s/fullmap.bmp"

// Sets the type (GLOBAL_MAP_TYPE_*) and the size 4096 x 4096; the buffer must
// hold that many pixels of the type.
void GlobalMapConfigure( GlobalMap *map, int32_t map_type );
// Every pixel "no data": the clear colour, or -1 in a float or double map.
void GlobalMapClear( GlobalMap *map );
// Fills [x0, x1) x [z0, z1) of an RGB map with the colour, clipped to the map;
// the clipped bounds are written back. Nothing when the rectangle lies wholly
// outside.
void GlobalMapRectangle( GlobalMap *map, int32_t rectangle[ 4 ], const uint8_t colour[ 3 ] );
// GlobalMapDump2 of the map's buffer, size and type.
int32_t GlobalMapDump( const MString *path, const GlobalMap *map, InteractiveSocket *socket, MString *error_text );

// Writes width x height samples as a BMP image: RGB pixels (map type 0) as
// they are; heights (floats, type 1, their -1 "no data" left out of the
// scale; doubles, type 2, every sample counted) coloured between their
// smallest and largest value, then "Scale: %.3f .. %.3f\n" to the socket's
// console (nothing for NULL). Another type, and a file that cannot be
// written, leave their message in error_text and no scale line. 0/1 (memory,
// or the writer's failure).
int32_t GlobalMapDump2( const MString *path, const double *data, int32_t width, int32_t height,
                        InteractiveSocket *socket, int32_t map_type, MString *error_text );
// Draws one level-0 chunk into a map of width x height pixels of the type.
// RGB: the chunk's square is blackened when its first pixel still holds the
// colour (the clear colour: never visited), then every entity not bound to
// another (contained, held, worn, anchored, burning) is a pixel of its type's
// colour. Height maps: the terrain height of every block column; the chunk's
// column must be there. Nothing is drawn outside the map.
void ChunkDumpOnGlobalMap( const Chunk3d *chunk, double *data, int32_t width, int32_t height,
                           const uint8_t colour[ 3 ], int32_t map_type );
// Draws the chunks of the player's active context into the map: all 729 of an
// RGB map, the 81 of the cube's lowest layer of a height map; absent chunks
// skipped. Always 0.
int32_t GlobalMapUpdate( GlobalMap *map, const uint8_t colour[ 3 ], InteractiveSocket *socket );
// Reads "height0.bmp" of the logs folder into the RGB map, flipped so that
// row 0 is the picture's top. The file must be 4097 x 4097; a loader message
// or another size leaves its text in error_text and the map unchanged. 0/1.
int32_t GlobalMapLoad( GlobalMap *map, MString *error_text );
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
