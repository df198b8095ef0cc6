// Landmarks: large features pressed into the column height maps. The only
// kind is a peak chain, a winding line of overlapping round peaks; with our
// parameters the peaks are hollows, so a chain carves a trench up to 30
// blocks deep across up to a thousand blocks.
//
// Only the top-level columns (level 6) generate landmarks, 8 chains each,
// from the column's seed. A landmark starts inside its column and extends
// towards +x and +z only, so it reaches at most the +x, +z and +x+z
// neighbours: a landmark that keeps a 32-block margin from the far edges is
// internal, the others are border-zone landmarks, read by the neighbours'
// rasters through their -x, -z and -x-z slots.
//
// The chain refinement runs in single precision on purpose: the chains are
// part of the fixed world and must come out the same bits every run.
//
// Serialized form of a Landmark (little-endian):
//
//   int32   type            1: peak chain
//   int32   x, z            first block of the landmark's rectangle
//   uint8   max_mipmap_to_draw_landmark
//   int32   size_x, size_z
//   MArray  peaks           int32 count, int32 element size 32, then per peak
//                           double height_factor, int32 x, z, size_x, height,
//                           size_z, uint8 max_mipmap, 3 zero bytes
#pragma once

#include <cstdint>

#include "cs_marray.h"

struct Chunk2d;

#define LANDMARK_TYPE_PEAK_CHAIN 1
#define LANDMARKS_PER_TOP_LEVEL_CHUNK 8

// Peak-chain parameters; the ratios are single precision.
#define LANDMARK_PEAK_SIZE_MAX 60
#define LANDMARK_PEAK_SIZE_MIN_RATIO 0.6f
#define LANDMARK_PEAK_SPREAD 0.5f
#define LANDMARK_PEAK_HEIGHT_RATIO -0.5f
#define LANDMARK_PEAK_HEIGHT_FACTOR 0.4f
#define LANDMARK_PEAK_GAP_RATIO 0.3f

struct LandmarkPeak {
    double height_factor;  // fraction of the radius that gets the full height
    int32_t x;             // first block of the peak's square
    int32_t z;
    int32_t size_x;        // diameter in blocks
    int32_t height;        // blocks; negative for a hollow
    int32_t size_z;
    uint8_t max_mipmap;    // highest level whose rasters show the peak
    uint8_t padding[ 3 ];  // always 0
};
static_assert( sizeof( LandmarkPeak ) == 32, "a peak is stored as 32 raw bytes" );

struct Landmark {
    int32_t type;
    int32_t x;
    int32_t z;
    uint8_t max_mipmap_to_draw_landmark;
    int32_t size_x;
    int32_t size_z;
    MArray peaks;  // LandmarkPeak, in chain order
};

// A rectangle of blocks, bounds inclusive.
struct block_rectangle_t {
    int32_t x0;
    int32_t z0;
    int32_t x1;
    int32_t z1;
};

extern const ClassMethods landmark_class_methods;

void LandmarkInit( Landmark *landmark );
int32_t LandmarkCreate( Landmark *landmark );
void LandmarkDestroy( Landmark *landmark );
int32_t LandmarkCopy( Landmark *target, const Landmark *source );
int32_t LandmarkSerialize( const Landmark *landmark, MArray *bytes );
// Short input clears *valid (the record is left partly filled) and returns 0.
int32_t LandmarkDeserialize( Landmark *landmark, const MArray *bytes, int32_t *cursor, bool *valid );
bool LandmarkIsEqual( const Landmark *a, const Landmark *b );
int32_t LandmarkMemorySize( const Landmark *landmark );

// Fills the column's two landmark lists (8 chains at level 6, none below) and
// sets its landmark layer. Both lists must be empty. 0/1.
int32_t Chunk2dGenerateLandmarks( Chunk2d *chunk );
// Builds one chain in the caller's work record from the generator and appends
// a copy to the column's internal or border-zone list. 0/1.
int32_t Chunk2dGenerateLandmarkPeakChain( Chunk2d *chunk, const block_rectangle_t *rectangle, Landmark *landmark,
                                          int32_t min_size, int32_t max_size, uint32_t *generator );
// One refinement pass: a peak is inserted between every pair of consecutive
// peaks whose gap allows one. *done when none was inserted. 0/1.
int32_t LandmarkPeakChainRefine( Landmark *landmark, uint32_t *generator, int32_t smallest, int32_t largest,
                                 float spread, float height_ratio, float height_factor, float gap_ratio, bool *done );
// The smallest bit length of the low 16 bits of size_x, height and size_z,
// capped at 6.
uint8_t LandmarkPeakMaxMipmap( const LandmarkPeak *peak );
// Adds every landmark that reaches the raster of a column at level m with
// first block (x0, z0): those of the column and of its ancestors and of their
// -x, -z and -x-z neighbours' border zones. work is scratch.
void HeightMapAddLandmarks( const Chunk2d *chunk, double *height, double *work, int32_t x0, int32_t z0 );
// Draws one landmark's peaks into work (cleared first), shapes the sum and
// adds it to height. bounds: x_min, z_min, x_max, z_max of the raster in blocks.
void RasterApplyLandmark( const Landmark *landmark, int32_t m, int32_t x0, int32_t z0, const double *bounds,
                          double inverse_spacing, double *height, double *work );
// The shaping of one landmark's summed depth: floor -30, cap 20.
double LandmarkShape( double v );
