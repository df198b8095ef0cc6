// Terrain columns: the lookup that finds, refines, orders or generates a
// column chunk, the generation of its layers with their prerequisites, the
// height raster, density maps and surface forms, and the column height
// queries.
//
// Rasters are 17 x 17 doubles: sample (i, j), i along x and j along z, at
// index 17 j + i, stands for the world point (x0 + (i + 1/2) 2^m,
// z0 + (j + 1/2) 2^m); the 17th row and column repeat the first samples of
// the +x and +z neighbours. Column (i, j) has its corners at samples (i, j),
// (i + 1, j), (i + 1, j + 1), (i, j + 1), in this order.
//
// Everything follows from a node's seed, the world's three gradient fields
// and the node's position, so a column freed and generated again comes out
// the same bits. The world's three generation grids are shared work rasters:
// no two generations run at once (only the saver generates).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ucid.h"

struct Chunk2d;
struct World;
struct block_rectangle_t;

// Base height of every column and the terrace step of the height raster.
#define HEIGHT_MAP_BASE 512.0
#define HEIGHT_MAP_AMPLITUDE 512.0
#define HEIGHT_MAP_TERRACE_SCALE 0.0283203125
#define HEIGHT_MAP_MIN 1.0
#define HEIGHT_MAP_MAX 1021.0

// One draw of a seeded generator taken modulo n: no draw (and 0) when n < 2.
uint32_t GeneratorDrawModulo( uint32_t *generator, uint32_t n );

// The height raster of a column at level m with first block (x0, z0):
// base, coarse octaves, terraces, fine octaves, landmarks, clamp; the
// flat_world and test_wave_amplitude settings replace the middle steps.
// landmark_work is scratch.
void HeightMapCompute( const Chunk2d *chunk, double *height, double *landmark_work, int32_t x0, int32_t z0,
                       const MArray *height_field );
// One terrace: values crowd onto plateaus 1 / 0.0283203125 blocks apart.
double HeightMapTerrace( double v );
// The height raster into height, then the forest and grass density maps.
// band and landmark_work are scratch.
void Chunk2dComputeMaps( const Chunk2d *chunk, double *height, double *forest_map, double *grass_map, double *band,
                         double *landmark_work );
// Column floors, tops and surface forms from the height raster, and the
// node's terrain_y_* bounds.
void ComputeChosenForms( const double *height, Chunk2d *chunk );
// Generates the missing requested layers of an existing node: landmarks;
// then, when maps or instances are wanted, the landmark prerequisites, the
// maps and the instances. 0/1.
int32_t Chunk2dGenerate( Chunk2d *chunk, int32_t layers, int64_t timestamp );
// Every landmark that can reach the node's raster: the nine same-level
// neighbours of the node and of each of its ancestors get their landmarks.
int32_t Chunk2dGetOrLoadOrGenerateAllPrerequisitesForMapsOrMetaObjects( Chunk2d *chunk, int64_t timestamp );
// Four nodes of the node's level brought to the layers: slots 4, 5, 7, 8
// with upper_side, else 0, 1, 3, 4. Positions outside the world are skipped.
int32_t Chunk2dGetOrLoadOrGenerateFourNeighbourPrerequisites( Chunk2d *chunk, bool upper_side, int32_t layers,
                                                              int64_t timestamp );
// Chunk2dGenerateMetaObjects, the instance layer, lives in s_metaobject.h.
// The lowest column floor and highest column top over the columns of the
// node and of its +x, +z, +x+z neighbours that the inclusive block rectangle
// covers. The rectangle must lie within 32 columns of the node's origin;
// columns of an absent neighbour (the world's edge) are skipped.
void Chunk2dGetAreaMinMaxHeights( const Chunk2d *chunk, const block_rectangle_t *rectangle, int32_t *min,
                                  int32_t *max );
// The same inside one node, column indices 0 to 15 inclusive.
void Chunk2dGetAreaMinMaxHeightsOneChunk( const Chunk2d *chunk, int32_t x0r, int32_t x1r, int32_t z0r, int32_t z1r,
                                          int32_t *min, int32_t *max );
// The three waves of the top level: landmarks, maps, instances; each ordered
// for all 16 nodes and waited for. 0/1.
int32_t WorldTree2dTopLevelGenerateAll( World *world );

// Finds column ucid (cx, cz, m; cy ignored) with the layers:
//   mode 1 (get): the node when it exists with the layers, else NULL, nothing
//          ordered;
//   mode 2 (order): the same, ordering what is missing from the saver;
//   mode 3 (perform, saver only): refines the tree on the way down, then
//          generates missing layers.
// A timestamp order {timestamp, node} is appended when the node exists and is
// returned or ordered: to the saver's list in mode 3, the server's otherwise.
// Any other mode is fatal. 0/1.
int32_t Chunk2dGetOrLoadOrGenerate( const ucid_t *ucid, int32_t mode, Chunk2d **chunk, int32_t layers,
                                    int64_t timestamp );
// Mode 3 on a missing child: allocates child child_idx of parent (level
// current_mipmap) on the way to ucid, with its seed. 0/1.
int32_t Chunk2dRefine( Chunk2d *parent, int32_t current_mipmap, int32_t child_idx, const ucid_t *ucid,
                       int64_t timestamp, Chunk2d **child );
// The seed of quadrant child_idx (x bit | z bit << 1) of a column with seed
// parent_seed.
uint32_t Chunk2dChildSeed( uint32_t parent_seed, int32_t child_idx );
// Sets the top-level columns' ids and links each to its same-level
// neighbours in the 4 x 4 grid (no wrap-around).
void WorldTree2dTopLevelFillNeighbourPointers( World *world );
