// Noise rasters and a few image operations.
//
// A noise raster is 17 x 17 doubles, one per grid point of a terrain column's
// height map, row-major: value (row i, column j) at index 17 i + j, rows
// following z and columns x. Sample (i, j) of a raster with step s and origin
// (x0, z0) stands at (x0 + s ( j + 1/2 ), z0 + s ( i + 1/2 )). Noise is added
// from multi-octave gradient fields (cs_unit_vector_field.h); a raster can be
// multiplied by another, shaped by a smooth band and scanned for extremes.
// Everything is computed in double precision in a fixed order: world
// generation compares the results exactly.
//
// Images for drawing are width x height pixels of 3 bytes, row-major, pixel
// (x, y) at byte 3 ( y width + x ); a colour is an int32 whose bytes 0, 1, 2
// go to the pixel's bytes 0, 1, 2. Points outside the image are skipped.
//
// Nothing here has state: every operation works on the caller's records on
// the caller's thread, so the main thread and the server thread may use them
// at the same time.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_unit_vector_field.h"

#define RASTER_SIDE 17
#define RASTER_VALUES ( RASTER_SIDE * RASTER_SIDE )

// Adds weight x the gradient noise of one octave at the raster's samples.
// Every sample's cell and its far neighbours must lie inside the field (fatal
// otherwise): samples of the world's 4096 x 4096 blocks always do.
void RasterAddPerlinNoiseOctave( double *raster, const UnitVectorField *field, uint32_t step, uint32_t x0, uint32_t z0,
                                 double weight );
// Adds the octaves octave_min ... octave_max (-1: the first, resp. the last)
// of a multi-octave field. Octave k weighs amplitude x p^k / ( sqrt 2 x the
// sum of p^k over all the field's octaves ), p the persistence; the first
// octave whose cell is below half the step ends the sum. Bad octave numbers
// are fatal.
void RasterAddPerlinNoiseMultiOctave( double *raster, const MArray *field, uint32_t step, uint32_t x0, uint32_t z0,
                                      int32_t octave_min, int32_t octave_max, double amplitude, double persistence );
// dst[ k ] = dst[ k ] x src[ k ] for all 289 values.
void RasterMultiply( double *dst, const double *src );
// Replaces each value v by its band weight: 0 outside outer_min ... outer_max,
// 1 inside inner_min ... inner_max, and the smooth step S(t) = ( 3 - 2 t ) t^2
// on the two slopes.
void RasterApplySmoothBand( double *raster, double outer_min, double inner_min, double inner_max, double outer_max );
// Extremes of the rectangle of width x height values at (x0, y0) of a grid of
// doubles whose rows are row_stride values apart. The rectangle must not be
// empty.
void RasterGetMinMax( const double *values, int32_t row_stride, int32_t x0, int32_t y0, int32_t width, int32_t height,
                      double *min, double *max );

// Midpoint circle outline.
void RasterDrawCircle( uint8_t *image, int32_t width, int32_t height, int32_t cx, int32_t cy, int32_t radius,
                       int32_t colour );
// Outline from (x0, y0) to (x1, y1) as four segments with exclusive ends: row
// y0 from x0, row y1 from x1, column x0 from y0, column x1 from y1; the
// corners (x1, y0) and (x0, y1) are left unpainted.
void RasterDrawRectangle( uint8_t *image, int32_t width, int32_t height, int32_t colour, int32_t x0, int32_t y0,
                          int32_t x1, int32_t y1 );
// Row y from x_start towards x_end, x_end excluded. A segment whose ends are
// equal paints that one point.
void RasterDrawHorizontalLine( uint8_t *image, int32_t width, int32_t height, int32_t x_start, int32_t y, int32_t x_end,
                               int32_t colour );
// Column x from y_start towards y_end, y_end excluded; equal ends paint one point.
void RasterDrawVerticalLine( uint8_t *image, int32_t width, int32_t height, int32_t x, int32_t y_start, int32_t y_end,
                             int32_t colour );

// Flips an image of rows x row_bytes bytes vertically in place. Rows of any
// length; any thread.
void RasterFlip2( uint8_t *image, int32_t row_bytes, uint32_t rows );
