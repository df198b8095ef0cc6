/*
 * Fills 17 x 17 rasters of doubles with gradient noise, shapes them, and draws outlines on
 * 3-byte-per-pixel images. The multi-octave adder works out each octave's weight and passes it to
 * the single-octave adder. That adder finds column cells and smooth-step weights once, then walks
 * the rows and blends the four corner gradient terms of each sample into the raster. The band,
 * multiply and min-max passes then act on the filled values. Lines, rectangles and circles all
 * write through one clipping pixel writer, and the line drawers first trim their range with the
 * shared segment clipper.
 */
#include "cs_raster.h"

#include <cstring>

#include "cs_error.h"

static const error_module_t error_module[] = { "common\\cs_raster.cpp" };

#define RASTER_SQRT2 1.4142135623730951
// Rows are exchanged through a small buffer on the caller's stack, a slice
// at a time, so that images flipped on several threads at once never share
// one.
#define RASTER_FLIP_SLICE_BYTES 4096

// Worked values: S(0) = 0, S(0.25) = 2.5 x 0.0625 = 0.15625, S(0.5) = 0.5, S(1) = 1, with a flat
// slope at 0 and 1.
static double RasterSmoothStep( double t ) {
    return ( 3.0 - 2.0 * t ) * ( t * t );
}

// Each sample adds weight times the noise value. At each of the four surrounding gradients, the
// gradient (cos, sin) is dotted with the offset from that corner. The four results are blended
// along x by the column's smooth step, then along z by the row's smooth step. The raster is
// accumulated with +=, so the caller must have set its starting values.
void RasterAddPerlinNoiseOctave( double *raster, const UnitVectorField *field, uint32_t step, uint32_t x0, uint32_t z0,
                                 double weight ) {
    M_ASSERT( field->cell_size > 0 );
    M_ASSERT( MArraySize( &field->gradients ) >= (int64_t)field->nb_x * field->nb_z );
    // The cell is taken as an integer so that a sample's cell index comes from integer division of
    // its start coordinate.
    const uint32_t c = (uint32_t)field->cell_size;
    const double cell = (double)c;
    const int32_t stride = field->nb_x;
    const UnitVector2d *gradients = (const UnitVector2d *)field->gradients.elements;

    // The columns' cells and weights are the same on every row. A column's
    // cell comes from its start, not its centre: a centre past the cell's far
    // edge keeps the cell, and its fraction exceeds 1 there.
    uint32_t column_cell[ RASTER_SIDE ];
    double fx[ RASTER_SIDE ];
    double sx[ RASTER_SIDE ];
    for ( uint32_t j = 0; j < RASTER_SIDE; j++ ) {
        // Example: with x0 = 5, step 20 and cell 10, column 0 starts at 5 (cell 0) and its centre
        // is 15, so fx = 1.5.
        double xs = (double)x0 + (double)step * ( (double)j + 0.5 );
        uint32_t u = ( x0 + step * j ) / c;
        // The next column of gradients, u + 1, is read below, so it must exist too.
        M_ASSERT( (int64_t)u + 1 < field->nb_x );
        column_cell[ j ] = u;
        fx[ j ] = ( xs - cell * (double)u ) / cell;
        sx[ j ] = RasterSmoothStep( fx[ j ] );
    }
    for ( uint32_t i = 0; i < RASTER_SIDE; i++ ) {
        double zs = (double)z0 + (double)step * ( (double)i + 0.5 );
        uint32_t h = ( z0 + step * i ) / c;
        M_ASSERT( (int64_t)h + 1 < field->nb_z );
        double fz = ( zs - cell * (double)h ) / cell;
        double sz = RasterSmoothStep( fz );
        // Gradient rows are nb_x entries apart; row1 is the row of the cell's far z edge.
        const UnitVector2d *row0 = gradients + (size_t)h * (size_t)stride;
        const UnitVector2d *row1 = row0 + stride;
        double *out = raster + RASTER_SIDE * i;
        for ( uint32_t j = 0; j < RASTER_SIDE; j++ ) {
            uint32_t u = column_cell[ j ];
            double x = fx[ j ];
            const UnitVector2d *g00 = &row0[ u ];
            const UnitVector2d *g10 = &row0[ u + 1 ];
            const UnitVector2d *g01 = &row1[ u ];
            const UnitVector2d *g11 = &row1[ u + 1 ];
            // The offsets from the four corners are (x, fz), (x - 1, fz), (x, fz - 1) and (x - 1,
            // fz - 1), so each corner's term is 0 at that corner.
            double a00 = g00->cos * x + g00->sin * fz;
            double a10 = g10->cos * ( x - 1.0 ) + g10->sin * fz;
            double a01 = g01->cos * x + g01->sin * ( fz - 1.0 );
            double a11 = g11->cos * ( x - 1.0 ) + g11->sin * ( fz - 1.0 );
            double b0 = a00 + ( a10 - a00 ) * sx[ j ];
            double b1 = a01 + ( a11 - a01 ) * sx[ j ];
            out[ j ] += ( b0 + ( b1 - b0 ) * sz ) * weight;
        }
    }
}

void RasterAddPerlinNoiseMultiOctave( double *raster, const MArray *field, uint32_t step, uint32_t x0, uint32_t z0,
                                      int32_t octave_min, int32_t octave_max, double amplitude, double persistence ) {
    // A NULL field counts as zero octaves, which the range assertions below then reject.
    int32_t nb_octaves = field != NULL ? MArraySize( field ) : 0;
    double sum = 0.0;
    double power = 1.0;
    // The normaliser sums p^k over every octave of the field, not just the chosen range. Example:
    // 3 octaves with p = 0.5 give sum = 1.75.
    for ( int32_t k = 0; k < nb_octaves; k++ ) {
        sum += power;
        power *= persistence;
    }
    if ( octave_max == -1 ) {
        octave_max = nb_octaves - 1;
    }
    if ( octave_min == -1 ) {
        octave_min = 0;
    }
    M_ASSERT( octave_min >= 0 );
    M_ASSERT( octave_min <= octave_max );
    M_ASSERT( (uint32_t)octave_max < (uint32_t)nb_octaves );
    // first_power = p^octave_min. For the example with octave_min = 1, the first weight is
    // amplitude / (1.75 x 1.41421...) x 0.5.
    double first_power = 1.0;
    for ( int32_t k = 0; k < octave_min; k++ ) {
        first_power *= persistence;
    }
    double weight = amplitude / ( sum * RASTER_SQRT2 ) * first_power;
    for ( int32_t k = octave_min; k <= octave_max; k++ ) {
        const UnitVectorField *octave = &MARRAY_AT( field, UnitVectorField, k );
        // Finer octaves than half the step would only alias: they and all
        // that follow are left out.
        if ( (uint32_t)octave->cell_size < step / 2 ) {
            // The loop breaks rather than skipping, so later octaves are dropped even if their
            // cells are coarser.
            break;
        }
        RasterAddPerlinNoiseOctave( raster, octave, step, x0, z0, weight );
        // The weight advances only for octaves actually added, so octave k always receives p^k.
        weight *= persistence;
    }
}

void RasterMultiply( double *dst, const double *src ) {
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        dst[ k ] = dst[ k ] * src[ k ];
    }
}

// Example with outer 0...20 and inner 10...10: v = 5 gives S(0.5) = 0.5, and v = 12 gives S(0.8) =
// 0.896. If an outer bound equals its inner bound, values past it hit the 0 branch first, so the
// zero-width division never runs.
void RasterApplySmoothBand( double *raster, double outer_min, double inner_min, double inner_max, double outer_max ) {
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        double v = raster[ k ];
        if ( v < inner_min ) {
            v = v < outer_min ? 0.0 : RasterSmoothStep( ( v - outer_min ) / ( inner_min - outer_min ) );
        } else if ( v > inner_max ) {
            v = v > outer_max ? 0.0 : RasterSmoothStep( 1.0 - ( v - inner_max ) / ( outer_max - inner_max ) );
        } else {
            v = 1.0;
        }
        raster[ k ] = v;
    }
}

void RasterGetMinMax( const double *values, int32_t row_stride, int32_t x0, int32_t y0, int32_t width, int32_t height,
                      double *min, double *max ) {
    M_ASSERT( width > 0 && height > 0 );
    const double *row = values + (int64_t)y0 * row_stride + x0;
    // Seeding both extremes with the first value lets else-if work, since no value can lie both
    // below low and above high.
    double low = row[ 0 ];
    double high = row[ 0 ];
    for ( int32_t y = 0; y < height; y++, row += row_stride ) {
        for ( int32_t x = 0; x < width; x++ ) {
            double v = row[ x ];
            if ( v < low ) {
                low = v;
            } else if ( v > high ) {
                high = v;
            }
        }
    }
    *min = low;
    *max = high;
}

// Every pixel is clipped here, so the drawers may pass any coordinates. The 64-bit x and y keep
// sums such as cx + radius from overflowing.
static void RasterPaint( uint8_t *image, int32_t width, int32_t height, int64_t x, int64_t y, int32_t colour ) {
    if ( x < 0 || x >= width || y < 0 || y >= height ) {
        return;
    }
    uint8_t *pixel = image + 3 * ( y * width + x );
    uint32_t bits = (uint32_t)colour;
    pixel[ 0 ] = (uint8_t)bits;
    pixel[ 1 ] = (uint8_t)( bits >> 8 );
    pixel[ 2 ] = (uint8_t)( bits >> 16 );
}

// The coordinates a segment from start towards end (excluded) paints, as an
// inclusive range clipped to [ 0, limit ); equal ends give the one point.
// false when nothing is left.
static bool RasterSegmentRange( int32_t start, int32_t end, int32_t limit, int64_t *first, int64_t *last ) {
    // Examples: start 2, end 5 gives 2...4; start 5, end 2 gives 3...5; start -3, end 4 with limit
    // 10 gives 0...3.
    int64_t low = start;
    int64_t high = start;
    if ( end > start ) {
        high = (int64_t)end - 1;
    } else if ( end < start ) {
        low = (int64_t)end + 1;
    }
    if ( low < 0 ) {
        low = 0;
    }
    if ( high > (int64_t)limit - 1 ) {
        high = (int64_t)limit - 1;
    }
    *first = low;
    *last = high;
    return low <= high;
}

void RasterDrawHorizontalLine( uint8_t *image, int32_t width, int32_t height, int32_t x_start, int32_t y, int32_t x_end,
                               int32_t colour ) {
    int64_t first, last;
    if ( y < 0 || y >= height || !RasterSegmentRange( x_start, x_end, width, &first, &last ) ) {
        return;
    }
    for ( int64_t x = first; x <= last; x++ ) {
        RasterPaint( image, width, height, x, y, colour );
    }
}

void RasterDrawVerticalLine( uint8_t *image, int32_t width, int32_t height, int32_t x, int32_t y_start, int32_t y_end,
                             int32_t colour ) {
    int64_t first, last;
    if ( x < 0 || x >= width || !RasterSegmentRange( y_start, y_end, height, &first, &last ) ) {
        return;
    }
    for ( int64_t y = first; y <= last; y++ ) {
        RasterPaint( image, width, height, x, y, colour );
    }
}

void RasterDrawRectangle( uint8_t *image, int32_t width, int32_t height, int32_t colour, int32_t x0, int32_t y0,
                          int32_t x1, int32_t y1 ) {
    RasterDrawHorizontalLine( image, width, height, x0, y0, x1, colour );
    RasterDrawHorizontalLine( image, width, height, x1, y1, x0, colour );
    RasterDrawVerticalLine( image, width, height, x0, y0, y1, colour );
    RasterDrawVerticalLine( image, width, height, x1, y1, y0, colour );
}

void RasterDrawCircle( uint8_t *image, int32_t width, int32_t height, int32_t cx, int32_t cy, int32_t radius,
                       int32_t colour ) {
    // Midpoint circle: starting at (radius, 0), each pass paints the eight mirror points. y then
    // steps by one and e accumulates y; once e reaches x, x steps inward. The loop stops after the
    // 45-degree diagonal (x < y). The do-while runs at least once, so radius 0 paints the centre.
    int64_t x = radius;
    int64_t y = 0;
    int64_t e = radius / 16;
    do {
        RasterPaint( image, width, height, cx + x, cy + y, colour );
        RasterPaint( image, width, height, cx - x, cy + y, colour );
        RasterPaint( image, width, height, cx + x, cy - y, colour );
        RasterPaint( image, width, height, cx - x, cy - y, colour );
        RasterPaint( image, width, height, cx + y, cy + x, colour );
        RasterPaint( image, width, height, cx - y, cy + x, colour );
        RasterPaint( image, width, height, cx + y, cy - x, colour );
        RasterPaint( image, width, height, cx - y, cy - x, colour );
        y = y + 1;
        e = e + y;
        if ( e - x >= 0 ) {
            e = e - x;
            x = x - 1;
        }
    } while ( x >= y );
}

void RasterFlip2( uint8_t *image, int32_t row_bytes, uint32_t rows ) {
    M_ASSERT( image );
    M_ASSERT( row_bytes >= 0 );
    uint8_t slice[ RASTER_FLIP_SLICE_BYTES ];
    // rows / 2 pairs are exchanged; with an odd count the middle row stays put.
    for ( uint32_t i = 0; i < rows / 2; i++ ) {
        uint8_t *top = image + (size_t)i * (size_t)row_bytes;
        uint8_t *bottom = image + (size_t)( rows - 1 - i ) * (size_t)row_bytes;
        // Example: a 10000-byte row is swapped in slices of 4096, 4096 and 1808 bytes.
        for ( int64_t done = 0; done < row_bytes; done += RASTER_FLIP_SLICE_BYTES ) {
            size_t count = (size_t)( row_bytes - done < RASTER_FLIP_SLICE_BYTES ? row_bytes - done
                                                                                : RASTER_FLIP_SLICE_BYTES );
            memcpy( slice, top + done, count );
            memcpy( top + done, bottom + done, count );
            memcpy( bottom + done, slice, count );
        }
    }
}
