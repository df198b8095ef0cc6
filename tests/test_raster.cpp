// Gradient fields and noise rasters: octave sizes, weights, exact sample
// values and determinism; bands, extremes; drawing and flipping images; the
// gradient field's serialized form and refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_raster.h"
#include "cs_threads.h"
#include "cs_unit_vector_field.h"
#include "cs_uuid.h"
#include "test_support.h"

namespace {

// A fixture shared by every test in this file; it adds nothing to CoreTest.
class RasterTest : public CoreTest {};

// Owns an MArray of UnitVectorField octaves, created on construction and destroyed at scope exit,
// so an ASSERT that returns early still frees it. operator[] reads octave k through MARRAY_AT.
struct Field {
    MArray octaves;
    Field() { UnitVectorMultiOctaveFieldCreate( &octaves ); }
    ~Field() { MArrayDestroy( &octaves ); }
    const UnitVectorField &operator[]( int32_t k ) const { return MARRAY_AT( &octaves, UnitVectorField, k ); }
};

// Seed 0 throughout, so two calls give identical streams; the replay check and the determinism
// test depend on that.
void SeededState( uint32_t *state ) {
    RandomStateSeed( state, 0 );
}

// One octave whose every gradient is the same vector.
struct UniformOctave {
    UnitVectorField field;
    // Builds an n x n grid where every gradient is (c, s), bypassing the random configure so that
    // sample values can be worked out by hand.
    UniformOctave( int32_t cell_size, int32_t n, double c, double s ) {
        UnitVectorFieldInit( &field );
        UnitVectorFieldCreate( &field );
        field.cell_size = cell_size;
        field.nb_x = n;
        field.nb_z = n;
        // nb_gradients must equal nb_x * nb_z; deserializing refuses input that breaks this.
        field.nb_gradients = n * n;
        for ( int32_t i = 0; i < n * n; i++ ) {
            UnitVector2d g = { c, s };
            EXPECT_EQ( SUCCESS, MArrayAppend( &field.gradients, &g ) );
        }
    }
    ~UniformOctave() { UnitVectorFieldDestroy( &field ); }
};

// The smoothstep curve 3t^2 - 2t^3: 0 at 0, 0.5 at 0.5, 1 at 1. Tests use it to predict
// interpolation weights and band slopes.
double Smooth( double t ) {
    return ( 3.0 - 2.0 * t ) * ( t * t );
}

// A zeroed raster of RASTER_VALUES doubles. The add functions accumulate, so each test starts from
// zero.
std::vector<double> Raster() {
    return std::vector<double>( RASTER_VALUES, 0.0 );
}

// A bitwise comparison, stricter than ==. It requires the same operations in the same order, down
// to the sign of zero.
bool SameBits( const std::vector<double> &a, const std::vector<double> &b ) {
    return a.size() == b.size() && memcmp( a.data(), b.data(), a.size() * sizeof( double ) ) == 0;
}

// --- Gradient fields --------------------------------------------------------------

TEST_F( RasterTest, OctaveCellSizesAndGridPoints ) {
    // The rounded cell is the largest multiple of 2^(octaves-1) at or below 1639. With 8 octaves:
    // 1639 / 128 = 12.8, so 12 * 128 = 1536. With 4 octaves: 204 * 8 = 1632. The point counts
    // match ceil(4096 / cell) + 1, for example 4096 / 192 = 21.3, giving 22 + 1 = 23.
    const struct {
        const char *fault;
        int32_t cell_size;
        uint32_t octaves;
        std::vector<int32_t> cells;
        std::vector<int32_t> points;
    } cases[] = {
        { "8 octaves round 1639 down to 1536 and halve it", 1639, 8, { 1536, 768, 384, 192, 96, 48, 24, 12 },
          { 4, 7, 12, 23, 44, 87, 172, 343 } },
        { "4 octaves round 1639 down to 1632 only", 1639, 4, { 1632, 816, 408, 204 }, { 4, 7, 12, 22 } },
        { "one octave keeps the cell size as it is", 1639, 1, { 1639 }, { 4 } },
    };
    for ( const auto &c : cases ) {
        Field field;
        uint32_t state[ 4 ];
        SeededState( state );
        ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, c.cell_size, c.octaves, state ) )
            << c.fault;
        ASSERT_EQ( (int32_t)c.octaves, MArraySize( &field.octaves ) ) << c.fault;
        for ( uint32_t k = 0; k < c.octaves; k++ ) {
            const UnitVectorField &octave = field[ k ];
            EXPECT_EQ( c.cells[ k ], octave.cell_size ) << c.fault << ", octave " << k;
            EXPECT_EQ( c.points[ k ], octave.nb_x ) << c.fault << ", octave " << k;
            EXPECT_EQ( c.points[ k ], octave.nb_z ) << c.fault << ", octave " << k;
            EXPECT_EQ( c.points[ k ] * c.points[ k ], octave.nb_gradients ) << c.fault;
            // The stored array length must agree with the nb_gradients header field.
            EXPECT_EQ( octave.nb_gradients, MArraySize( &octave.gradients ) ) << c.fault;
        }
    }
}

TEST_F( RasterTest, GradientsAreUnitVectorsFromTheRandomWords ) {
    Field field;
    uint32_t state[ 4 ];
    SeededState( state );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 2, state ) );
    // A second state seeded the same way replays the words configure should have drawn: one per
    // gradient, octave 0 then octave 1, in index order.
    uint32_t replay[ 4 ];
    SeededState( replay );
    for ( int32_t k = 0; k < 2; k++ ) {
        const UnitVectorField &octave = field[ k ];
        for ( int32_t i = 0; i < octave.nb_gradients; i++ ) {
            const UnitVector2d &g = MARRAY_AT( &octave.gradients, UnitVector2d, i );
            double angle = (double)RandomStateNext( replay ) * 1.4629180792671596e-9;
            // Exact equality pins the angle formula and the cos/sin assignment, not just unit
            // length.
            ASSERT_EQ( cos( angle ), g.cos ) << "octave " << k << " gradient " << i << " in index order";
            ASSERT_EQ( sin( angle ), g.sin ) << "octave " << k << " gradient " << i;
        }
    }
    EXPECT_EQ( 0, memcmp( state, replay, sizeof( state ) ) ) << "one word per gradient, nothing more";
}

TEST_F( RasterTest, ReconfiguringReplacesTheOctaves ) {
    Field field;
    uint32_t state[ 4 ];
    SeededState( state );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 8, state ) );
    // Reconfiguring the same array replaces the octaves instead of appending: 8 becomes 3, then 0
    // octaves empties it.
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 3, state ) );
    EXPECT_EQ( 3, MArraySize( &field.octaves ) );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 0, state ) );
    EXPECT_EQ( 0, MArraySize( &field.octaves ) );
}

TEST_F( RasterTest, ConfiguringWithoutACellIsFatal ) {
    Field field;
    uint32_t state[ 4 ];
    SeededState( state );
    // Twelve octaves need a multiple of 2^11 = 2048, and 1000 holds none, so the rounded cell
    // would be 0.
    EXPECT_DEATH( UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1000, 12, state ), "c > 0" )
        << "12 octaves leave no whole block of 1000";
    EXPECT_DEATH( UnitVectorMultiOctaveFieldConfigure( &field.octaves, 0, 1, state ), "cell_size > 0" );
}

// --- Noise -------------------------------------------------------------------------

TEST_F( RasterTest, OneOctaveSampleValuesAreExact ) {
    // Gradients along x only make every value depend on the column alone, and
    // gradients along z on the row alone: a swap of cos and sin shows.
    UniformOctave along_x( 16, 5, 1.0, 0.0 );
    UniformOctave along_z( 16, 5, 0.0, 1.0 );
    std::vector<double> rx = Raster(), rz = Raster();
    // Step 3, origin (0, 0), amplitude 2.
    RasterAddPerlinNoiseOctave( rx.data(), &along_x.field, 3, 0, 0, 2.0 );
    RasterAddPerlinNoiseOctave( rz.data(), &along_z.field, 3, 0, 0, 2.0 );
    for ( int32_t j = 0; j < RASTER_SIDE; j++ ) {
        // xs is the sample centre. u is the cell of the sample's start 3j (integer division), not
        // of its centre. fx is the centre's offset in that cell, in cell units.
        double xs = 3.0 * ( j + 0.5 );
        uint32_t u = ( 3u * (uint32_t)j ) / 16u;
        double fx = ( xs - 16.0 * u ) / 16.0;
        // Equal gradients: a00 = fx, a10 = fx - 1, so b0 = b1 = fx - sx.
        double expected = ( fx - Smooth( fx ) ) * 2.0;
        for ( int32_t i = 0; i < RASTER_SIDE; i++ ) {
            // The raster is row-major: index RASTER_SIDE * i + j is row i, column j. rx varies by
            // column; rz is read transposed and varies by row.
            EXPECT_EQ( expected, rx[ RASTER_SIDE * i + j ] ) << "row " << i << " column " << j;
            EXPECT_EQ( expected, rz[ RASTER_SIDE * j + i ] ) << "row " << j << " column " << i;
        }
    }
    // Column 5 starts at x = 15 in cell 0 but its centre 16.5 lies in cell 1:
    // the cell of the start is kept and fx exceeds 1.
    double fx = 16.5 / 16.0;
    EXPECT_GT( fx, 1.0 );
    EXPECT_EQ( ( fx - Smooth( fx ) ) * 2.0, rx[ 5 ] ) << "a centre past the far edge keeps its start's cell";
}

TEST_F( RasterTest, OneOctaveAddsToWhatIsThere ) {
    // Adding the same octave again onto a copy must exactly double every value. Since `once`
    // started from zero, twice[k] is once[k] + once[k].
    UniformOctave octave( 16, 4, 1.0, 0.0 );
    std::vector<double> once = Raster();
    RasterAddPerlinNoiseOctave( once.data(), &octave.field, 1, 5, 7, 1.0 );
    std::vector<double> twice = once;
    RasterAddPerlinNoiseOctave( twice.data(), &octave.field, 1, 5, 7, 1.0 );
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        EXPECT_EQ( once[ k ] + once[ k ], twice[ k ] ) << k;
    }
}

TEST_F( RasterTest, MultiOctaveWeights ) {
    Field field;
    uint32_t state[ 4 ];
    SeededState( state );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 3, state ) );
    // 1.75 = 1 + 0.5 + 0.25, the persistence-0.5 powers over the field's three octaves. The first
    // octave's weight is 1 / (1.75 sqrt 2), and each later octave halves it.
    const double first = 1.0 / ( 1.75 * 1.4142135623730951 );
    const struct {
        const char *fault;
        int32_t octave_min, octave_max;
        std::vector<std::pair<int32_t, double>> octaves;
    } cases[] = {
        { "all octaves: 1 / (1.75 sqrt 2), then halved", -1, -1, { { 0, first }, { 1, first * 0.5 }, { 2, first * 0.25 } } },
        { "the sum covers every octave even when only some are added", 1, 2, { { 1, first * 0.5 }, { 2, first * 0.25 } } },
        { "one octave alone keeps its share", 2, 2, { { 2, first * 0.25 } } },
        { "-1 as the first octave means 0", -1, 0, { { 0, first } } },
    };
    for ( const auto &c : cases ) {
        std::vector<double> multi = Raster();
        // Arguments: step 4, origin (100, 200), octave range, amplitude 1, persistence 0.5. A
        // range of -1, -1 means every octave.
        RasterAddPerlinNoiseMultiOctave( multi.data(), &field.octaves, 4, 100, 200, c.octave_min, c.octave_max, 1.0, 0.5 );
        std::vector<double> by_hand = Raster();
        for ( const auto &o : c.octaves ) {
            RasterAddPerlinNoiseOctave( by_hand.data(), &field[ o.first ], 4, 100, 200, o.second );
        }
        // The multi-octave call must equal single-octave adds in the same order with the same
        // weights, bit for bit.
        EXPECT_TRUE( SameBits( by_hand, multi ) ) << c.fault;
    }
    // Amplitude is linear. EXPECT_DOUBLE_EQ allows the few ulps that scaling before or after
    // summing can differ by.
    std::vector<double> doubled = Raster(), single = Raster();
    RasterAddPerlinNoiseMultiOctave( doubled.data(), &field.octaves, 4, 0, 0, -1, -1, 2.0, 0.5 );
    RasterAddPerlinNoiseMultiOctave( single.data(), &field.octaves, 4, 0, 0, -1, -1, 1.0, 0.5 );
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        EXPECT_DOUBLE_EQ( 2.0 * single[ k ], doubled[ k ] ) << "the amplitude scales every octave";
    }
}

TEST_F( RasterTest, OctavesFinerThanHalfTheStepAreLeftOut ) {
    Field field;
    uint32_t state[ 4 ];
    SeededState( state );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 8, state ) );
    std::vector<double> multi = Raster();
    // At step 64 any octave with a cell below 32 (half the step) is dropped. The normalising sum
    // still covers all 8 octaves: 1.9921875.
    RasterAddPerlinNoiseMultiOctave( multi.data(), &field.octaves, 64, 1024, 2048, -1, -1, 1.0, 0.5 );
    double sum = 0.0, power = 1.0;
    for ( int32_t k = 0; k < 8; k++ ) {
        sum += power;
        power *= 0.5;
    }
    std::vector<double> by_hand = Raster();
    double weight = 1.0 / ( sum * 1.4142135623730951 );
    for ( int32_t k = 0; k < 6; k++ ) {  // cells 1536 ... 48; 24 and 12 are below 32
        RasterAddPerlinNoiseOctave( by_hand.data(), &field[ k ], 64, 1024, 2048, weight );
        weight *= 0.5;
    }
    EXPECT_TRUE( SameBits( by_hand, multi ) ) << "step 64 must skip the octaves of cell 24 and 12";

    // A fine octave ends the sum even when a coarser one follows it.
    Field reordered;
    ASSERT_EQ( SUCCESS, MArrayAppend( &reordered.octaves, &field[ 7 ] ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &reordered.octaves, &field[ 0 ] ) );
    std::vector<double> nothing = Raster();
    RasterAddPerlinNoiseMultiOctave( nothing.data(), &reordered.octaves, 64, 0, 0, -1, -1, 1.0, 0.5 );
    EXPECT_TRUE( SameBits( Raster(), nothing ) ) << "the coarse octave after the fine one must not be added";
}

TEST_F( RasterTest, NoiseIsDeterministic ) {
    Field a, b, c;
    uint32_t sa[ 4 ], sb[ 4 ], sc[ 4 ];
    SeededState( sa );
    SeededState( sb );
    // Seed 1 must give a different field from seed 0.
    RandomStateSeed( sc, 1 );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &a.octaves, 1639, 8, sa ) );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &b.octaves, 1639, 8, sb ) );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &c.octaves, 1639, 8, sc ) );
    EXPECT_TRUE( MArrayIsEqual( &a.octaves, &b.octaves ) ) << "one seed, one field";
    EXPECT_FALSE( MArrayIsEqual( &a.octaves, &c.octaves ) ) << "another seed, another field";
    for ( uint32_t m = 0; m <= 6; m++ ) {
        uint32_t step = 1u << m;
        // The raster origin is 48 and 80 steps. If the raster's 16 steps would pass 4096, both
        // reset to 0. Only step 64 resets: z0 = 5120 > 4096.
        uint32_t x0 = 16u * step * 3u, z0 = 16u * step * 5u;
        if ( x0 + 16u * step > 4096u || z0 + 16u * step > 4096u ) {
            x0 = z0 = 0;
        }
        std::vector<double> ra = Raster(), rb = Raster();
        RasterAddPerlinNoiseMultiOctave( ra.data(), &a.octaves, step, x0, z0, -1, -1, 1.0, 0.5 );
        RasterAddPerlinNoiseMultiOctave( rb.data(), &b.octaves, step, x0, z0, -1, -1, 1.0, 0.5 );
        EXPECT_TRUE( SameBits( ra, rb ) ) << "level " << m;
        bool varies = false;
        for ( double v : ra ) {
            varies = varies || v != ra[ 0 ];
            EXPECT_TRUE( std::isfinite( v ) );
            // With amplitude 1 the weights sum to 1/sqrt 2, and each sample must stay below 1 in
            // magnitude.
            EXPECT_LT( fabs( v ), 1.0 ) << "noise of amplitude 1 stays small";
        }
        EXPECT_TRUE( varies ) << "level " << m;
    }
    // The far corner of the world: the last samples' cells still have neighbours.
    std::vector<double> corner = Raster();
    // Origin 3072 at step 64 ends exactly at 4096. The last sample equals the seed-0 step-64 value
    // in the next test.
    RasterAddPerlinNoiseMultiOctave( corner.data(), &a.octaves, 64, 3072, 3072, -1, -1, 1.0, 0.5 );
    EXPECT_DOUBLE_EQ( corner[ 288 ], 0.014947897146054892 ) << "the last sample of the far corner";
}

// Samples of world generation's field (cell 1639, 8 octaves) for two seeds,
// worked out apart from the game's code by scripts/work_out_noise.py: the
// first, middle and last value of a raster at three levels.
TEST_F( RasterTest, NoiseSamplesForFixedSeeds ) {
    const struct {
        uint32_t seed;
        uint32_t step, x0, z0;
        double first, middle, last;
    } cases[] = {
        { 0, 1, 0, 0, -0.00040433950854279667, -0.005945719326523897, -0.011757727713835969 },
        { 0, 4, 192, 320, -0.05505206244621629, -0.0562680916335359, -0.03934487879525018 },
        { 0, 64, 3072, 3072, -0.0020013569979207076, 0.012582790766283073, 0.014947897146054892 },
        { 1, 1, 0, 0, 0.0001302086834659879, -0.0005017679259277165, -0.004881892464075329 },
        { 1, 4, 192, 320, -0.03782978335481961, -0.049599944643363, -0.054835803112763884 },
        { 1, 64, 3072, 3072, 0.0052183664306389935, -0.021846956091706064, 0.12840543739341093 },
    };
    for ( const auto &c : cases ) {
        Field field;
        uint32_t state[ 4 ];
        RandomStateSeed( state, c.seed );
        ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 8, state ) );
        std::vector<double> r = Raster();
        // Indices 0, 144 and 288 are the first, middle and last samples named in the comment
        // above. EXPECT_DOUBLE_EQ allows 4 ulps of difference from the independently computed
        // values.
        RasterAddPerlinNoiseMultiOctave( r.data(), &field.octaves, c.step, c.x0, c.z0, -1, -1, 1.0, 0.5 );
        EXPECT_DOUBLE_EQ( r[ 0 ], c.first ) << "seed " << c.seed << " step " << c.step;
        EXPECT_DOUBLE_EQ( r[ 144 ], c.middle ) << "seed " << c.seed << " step " << c.step;
        EXPECT_DOUBLE_EQ( r[ 288 ], c.last ) << "seed " << c.seed << " step " << c.step;
    }
    Field field;
    uint32_t state[ 4 ];
    RandomStateSeed( state, 0 );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 1, state ) );
    // The first word of the seed-0 state is 3701687786: angle 5.41531... radians.
    const UnitVector2d &g = MARRAY_AT( &field[ 0 ].gradients, UnitVector2d, 0 );
    // cos^2 + sin^2 of the first gradient comes to 1 within double precision, as a unit gradient
    // needs.
    EXPECT_DOUBLE_EQ( g.cos, 0.6464154732803427 );
    EXPECT_DOUBLE_EQ( g.sin, -0.7629856066163703 );
}

TEST_F( RasterTest, BadOctaveRangesAndFieldsAreFatal ) {
    Field field;
    uint32_t state[ 4 ];
    SeededState( state );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 3, state ) );
    std::vector<double> r = Raster();
    // Each EXPECT_DEATH matches its message as a pattern in the abort output. The cases are: a
    // first octave below -1; min above max; max 3 with only indices 0..2; a null field; and a
    // sample origin of 8192, past the octave's grid.
    EXPECT_DEATH( RasterAddPerlinNoiseMultiOctave( r.data(), &field.octaves, 1, 0, 0, -2, -1, 1.0, 0.5 ),
                  "octave_min >= 0" );
    EXPECT_DEATH( RasterAddPerlinNoiseMultiOctave( r.data(), &field.octaves, 1, 0, 0, 2, 1, 1.0, 0.5 ),
                  "octave_min <= octave_max" );
    EXPECT_DEATH( RasterAddPerlinNoiseMultiOctave( r.data(), &field.octaves, 1, 0, 0, 0, 3, 1.0, 0.5 ),
                  "nb_octaves" );
    EXPECT_DEATH( RasterAddPerlinNoiseMultiOctave( r.data(), NULL, 1, 0, 0, -1, -1, 1.0, 0.5 ), "octave" )
        << "no field, no octaves";
    EXPECT_DEATH( RasterAddPerlinNoiseOctave( r.data(), &field[ 0 ], 64, 8192, 0, 1.0 ), "nb_x" )
        << "samples beyond the field must not read past its gradients";
}

// --- Raster operations -------------------------------------------------------------

TEST_F( RasterTest, SmoothBandWeights ) {
    const struct {
        const char *fault;
        double in, out;
    } cases[] = {
        { "below the outer band is 0", 300.0, 0.0 },
        { "halfway up the lower slope is 0.5", 409.6, 0.5 },
        { "inside the inner band is 1", 500.0, 1.0 },
        { "halfway down the upper slope is 0.5", 614.4, 0.5 },
        { "above the outer band is 0", 700.0, 0.0 },
        { "the lower inner edge itself is 1", 460.8, 1.0 },
        { "the upper inner edge itself is 1", 563.2, 1.0 },
        { "the outer edges themselves are the slope's foot", 358.4, 0.0 },
    };
    // The eight inputs fill the first entries; the rest stay 0. The band ramps up from 358.4 to
    // 460.8, is 1 up to 563.2, and ramps down to 665.6. 409.6 is the lower midpoint, and
    // Smooth(0.5) = 0.5.
    std::vector<double> r = Raster();
    for ( size_t k = 0; k < sizeof( cases ) / sizeof( cases[ 0 ] ); k++ ) {
        r[ k ] = cases[ k ].in;
    }
    RasterApplySmoothBand( r.data(), 358.4, 460.8, 563.2, 665.6 );
    for ( size_t k = 0; k < sizeof( cases ) / sizeof( cases[ 0 ] ); k++ ) {
        EXPECT_NEAR( cases[ k ].out, r[ k ], 1e-12 ) << cases[ k ].fault;
    }
    EXPECT_EQ( 0.0, r[ RASTER_VALUES - 1 ] ) << "a 0 below the band becomes 0";
    std::vector<double> quarter = Raster();
    quarter[ 0 ] = 25.6;  // a quarter up the slope of (0, 102.4, 665.6, 768)
    RasterApplySmoothBand( quarter.data(), 0.0, 102.4, 665.6, 768.0 );
    // 25.6 / 102.4 = 0.25, and Smooth(0.25) = 2.5 * 0.0625 = 0.15625. Exact equality pins both the
    // fraction and the curve's form.
    EXPECT_EQ( Smooth( 25.6 / 102.4 ), quarter[ 0 ] );
}

TEST_F( RasterTest, MultiplyAndExtremes ) {
    std::vector<double> a = Raster(), b = Raster();
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        a[ k ] = k;
        b[ k ] = 0.5;
    }
    b[ 10 ] = -2.0;
    // Element-wise product into a: 3 * 0.5 = 1.5, 10 * -2 = -20, and the last index (288) * 0.5 =
    // 144.
    RasterMultiply( a.data(), b.data() );
    EXPECT_EQ( 1.5, a[ 3 ] );
    EXPECT_EQ( -20.0, a[ 10 ] );
    EXPECT_EQ( 144.0, a[ RASTER_VALUES - 1 ] );

    // A 5-wide grid; the rectangle (1, 1) 3 x 2 holds 6, 7, 8, 11, 12, 13.
    std::vector<double> grid( 25 );
    for ( int32_t k = 0; k < 25; k++ ) {
        grid[ k ] = k;
    }
    grid[ 12 ] = -5.0;
    grid[ 0 ] = -100.0;  // outside the rectangle
    double min = 0, max = 0;
    // Arguments: row width 5, top-left (1, 1), width 3, height 2. -5 at index 12 is inside the
    // rectangle. -100 at index 0 is outside and must be ignored.
    RasterGetMinMax( grid.data(), 5, 1, 1, 3, 2, &min, &max );
    EXPECT_EQ( -5.0, min );
    EXPECT_EQ( 13.0, max );
    RasterGetMinMax( grid.data(), 5, 2, 2, 1, 1, &min, &max );
    EXPECT_EQ( -5.0, min ) << "a single value is both extremes";
    EXPECT_EQ( -5.0, max );
}

// --- Drawing ------------------------------------------------------------------------

struct Image {
    // An RGB image with 3 bytes per pixel in row-major order. Painted lists (x, y) for every pixel
    // with any nonzero byte.
    int32_t width, height;
    std::vector<uint8_t> bytes;
    Image( int32_t w, int32_t h ) : width( w ), height( h ), bytes( (size_t)w * h * 3, 0 ) {}
    std::set<std::pair<int32_t, int32_t>> Painted() const {
        std::set<std::pair<int32_t, int32_t>> out;
        for ( int32_t y = 0; y < height; y++ ) {
            for ( int32_t x = 0; x < width; x++ ) {
                const uint8_t *p = &bytes[ 3 * ( (size_t)y * width + x ) ];
                if ( p[ 0 ] || p[ 1 ] || p[ 2 ] ) {
                    out.insert( { x, y } );
                }
            }
        }
        return out;
    }
};

TEST_F( RasterTest, CircleOutlines ) {
    Image image( 20, 20 );
    RasterDrawCircle( image.bytes.data(), 20, 20, 10, 10, 0, 0xFFFFFF );
    EXPECT_EQ( ( std::set<std::pair<int32_t, int32_t>>{ { 10, 10 } } ), image.Painted() )
        << "radius 0 paints only the centre";

    Image three( 20, 20 );
    RasterDrawCircle( three.bytes.data(), 20, 20, 10, 10, 3, 0x010203 );
    std::set<std::pair<int32_t, int32_t>> expected;
    // Octant offsets mirrored by sign and by swapping x with y. The set merges duplicates into the
    // 16 pixels of the radius-3 ring.
    const int32_t offsets[][ 2 ] = { { 3, 0 }, { 3, 1 }, { 2, 2 } };
    for ( const auto &o : offsets ) {
        for ( int32_t sx : { -1, 1 } ) {
            for ( int32_t sy : { -1, 1 } ) {
                expected.insert( { 10 + sx * o[ 0 ], 10 + sy * o[ 1 ] } );
                expected.insert( { 10 + sy * o[ 1 ], 10 + sx * o[ 0 ] } );
            }
        }
    }
    EXPECT_EQ( expected, three.Painted() ) << "the midpoint circle of radius 3";
    // Pixel (13, 10) is the centre plus (3, 0). Colour 0x010203 is stored low byte first.
    EXPECT_EQ( 0x03, three.bytes[ 3 * ( 10 * 20 + 13 ) + 0 ] ) << "colour byte 0 goes to pixel byte 0";
    EXPECT_EQ( 0x02, three.bytes[ 3 * ( 10 * 20 + 13 ) + 1 ] );
    EXPECT_EQ( 0x01, three.bytes[ 3 * ( 10 * 20 + 13 ) + 2 ] );

    Image corner( 8, 8 );
    // The circle is centred on the corner and clipped: nothing may land at a negative coordinate.
    RasterDrawCircle( corner.bytes.data(), 8, 8, 0, 0, 5, 0xFF );
    for ( const auto &p : corner.Painted() ) {
        EXPECT_TRUE( p.first >= 0 && p.second >= 0 );
    }
    EXPECT_TRUE( corner.Painted().count( { 5, 0 } ) ) << "the part inside the image is drawn";
    RasterDrawCircle( corner.bytes.data(), 8, 8, -100, 50, 3, 0xFF );  // wholly outside: nothing, no overrun
}

TEST_F( RasterTest, RectangleLeavesTwoCorners ) {
    Image image( 10, 10 );
    // Colour 0x7F, then the box corners (2, 2) and (5, 4).
    RasterDrawRectangle( image.bytes.data(), 10, 10, 0x7F, 2, 2, 5, 4 );
    std::set<std::pair<int32_t, int32_t>> expected = { { 2, 2 }, { 3, 2 }, { 4, 2 }, { 5, 4 },
                                                       { 4, 4 }, { 3, 4 }, { 2, 3 }, { 5, 3 } };
    // The expected set is the box's 10-pixel border minus (5, 2) and (2, 4). Any change to which
    // corners are drawn fails here.
    EXPECT_EQ( expected, image.Painted() ) << "8 of the 10 border pixels, not (5, 2) and (2, 4)";
}

TEST_F( RasterTest, LineSegments ) {
    const struct {
        const char *fault;
        bool horizontal;
        int32_t a, b, start, end;
        std::set<std::pair<int32_t, int32_t>> painted;
    } cases[] = {
        { "forwards: the end is not drawn", true, 1, 0, 1, 4, { { 1, 1 }, { 2, 1 }, { 3, 1 } } },
        { "backwards: the end is not drawn", true, 1, 0, 4, 1, { { 4, 1 }, { 3, 1 }, { 2, 1 } } },
        { "equal ends paint the one point", true, 2, 0, 3, 3, { { 3, 2 } } },
        { "a row outside the image paints nothing", true, 6, 0, 0, 5, {} },
        { "a segment crossing the edge is clipped", true, 0, 0, -3, 2, { { 0, 0 }, { 1, 0 } } },
        { "a huge segment is clipped without walking it", true, 0, 0, -2000000000, 2000000000,
          { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 } } },
        { "columns the same way", false, 2, 0, 4, 1, { { 2, 4 }, { 2, 3 }, { 2, 2 } } },
        { "a column outside the image paints nothing", false, -1, 0, 0, 5, {} },
    };
    for ( const auto &c : cases ) {
        Image image( 5, 5 );
        if ( c.horizontal ) {
            // Horizontal lines take start, row and end; vertical lines take column, start and end.
            // Every case uses a 5 x 5 image, and the end point is excluded in either direction.
            RasterDrawHorizontalLine( image.bytes.data(), 5, 5, c.start, c.a, c.end, 0x10 );
        } else {
            RasterDrawVerticalLine( image.bytes.data(), 5, 5, c.a, c.start, c.end, 0x10 );
        }
        EXPECT_EQ( c.painted, image.Painted() ) << c.fault;
    }
}

// --- Flipping -----------------------------------------------------------------------

std::vector<uint8_t> Rows( int32_t row_bytes, uint32_t rows ) {
    // Byte i is i * 31 plus its row index, truncated to 8 bits, so rows differ from one another
    // and any misplaced row or byte shows.
    std::vector<uint8_t> image( (size_t)row_bytes * rows );
    for ( size_t i = 0; i < image.size(); i++ ) {
        image[ i ] = (uint8_t)( i * 31 + i / (size_t)row_bytes );
    }
    return image;
}

std::vector<uint8_t> FlippedReference( const std::vector<uint8_t> &image, int32_t row_bytes, uint32_t rows ) {
    // Output row r is input row rows - 1 - r.
    std::vector<uint8_t> out( image.size() );
    for ( uint32_t r = 0; r < rows; r++ ) {
        memcpy( &out[ (size_t)r * row_bytes ], &image[ (size_t)( rows - 1 - r ) * row_bytes ], (size_t)row_bytes );
    }
    return out;
}

TEST_F( RasterTest, FlipExchangesRows ) {
    const struct {
        const char *fault;
        int32_t row_bytes;
        uint32_t rows;
    } cases[] = {
        { "3 rows: 0 and 2 change places, 1 stays", 12, 3 },
        { "one row is unchanged", 12, 1 },
        { "an even count exchanges every row", 9, 4 },
        { "rows longer than any fixed buffer are flipped whole", 40000, 3 },
        { "a row of 8192 RGBA pixels", 32768, 2 },
    };
    for ( const auto &c : cases ) {
        std::vector<uint8_t> image = Rows( c.row_bytes, c.rows );
        std::vector<uint8_t> expected = FlippedReference( image, c.row_bytes, c.rows );
        RasterFlip2( image.data(), c.row_bytes, c.rows );
        EXPECT_EQ( expected, image ) << c.fault;
    }
    uint8_t none = 0;
    // Zero rows on a one-byte buffer must touch nothing. A null image with rows aborts with a
    // message matching "image".
    RasterFlip2( &none, 4, 0 );
    EXPECT_DEATH( RasterFlip2( NULL, 4, 2 ), "image" );
}

TEST_F( RasterTest, FlipsOnTwoThreadsAtOnce ) {
    // The main thread flips textures while the server thread flips its map:
    // neither may see the other's rows.
    auto work = []( int32_t row_bytes, uint32_t rows, bool *ok ) {
        std::vector<uint8_t> image = Rows( row_bytes, rows );
        std::vector<uint8_t> original = image;
        for ( int32_t round = 0; round < 200; round++ ) {
            RasterFlip2( image.data(), row_bytes, rows );
        }
        *ok = image == original;
    };
    bool ok_a = false, ok_b = false;
    std::thread a( work, 12291, 16, &ok_a );
    std::thread b( work, 4096, 24, &ok_b );
    a.join();
    b.join();
    EXPECT_TRUE( ok_a );
    EXPECT_TRUE( ok_b );
}

// --- Gradient field records --------------------------------------------------------

TEST_F( RasterTest, FieldSerializedFormAndRefusedInput ) {
    // A 2 x 2 grid of (0.6, 0.8) gradients with cell 8.
    UniformOctave octave( 8, 2, 0.6, 0.8 );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, UnitVectorFieldSerialize( &octave.field, &bytes.array ) );
    std::vector<uint8_t> expected;
    auto put = [ & ]( uint32_t v ) {
        for ( int32_t i = 0; i < 4; i++ ) {
            expected.push_back( (uint8_t)( v >> ( 8 * i ) ) );
        }
    };
    // Writes the double's bit pattern low 32 bits first, so all 8 bytes come out little-endian.
    auto put_double = [ & ]( double d ) {
        uint64_t v;
        memcpy( &v, &d, 8 );
        put( (uint32_t)v );
        put( (uint32_t)( v >> 32 ) );
    };
    // Little-endian words: cell size at offset 0, nb_x at 4, nb_z at 8, nb_gradients at 12, the
    // gradient array's count at 16, then 16. Each gradient follows as cos then sin.
    put( 8 );
    put( 2 );
    put( 2 );
    put( 4 );
    put( 4 );
    put( 16 );
    for ( int32_t i = 0; i < 4; i++ ) {
        put_double( 0.6 );
        put_double( 0.8 );
    }
    ASSERT_EQ( expected, std::vector<uint8_t>( (uint8_t *)bytes.array.elements,
                                               (uint8_t *)bytes.array.elements + bytes.array.nb_elements ) );

    UnitVectorField back;
    UnitVectorFieldInit( &back );
    UnitVectorFieldCreate( &back );
    int32_t cursor = 0;
    bool valid = true;
    // A good record gives SUCCESS with valid still true, and the cursor moves to the end of the
    // bytes.
    ASSERT_EQ( SUCCESS, UnitVectorFieldDeserialize( &back, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( (int32_t)expected.size(), cursor );
    EXPECT_TRUE( UnitVectorFieldIsEqual( &octave.field, &back ) );
    UnitVectorFieldDestroy( &back );

    // Copies the good bytes with one little-endian 32-bit word overwritten at offset.
    auto with = [ & ]( size_t offset, uint32_t v ) {
        std::vector<uint8_t> copy = expected;
        for ( int32_t i = 0; i < 4; i++ ) {
            copy[ offset + i ] = (uint8_t)( v >> ( 8 * i ) );
        }
        return copy;
    };
    const struct {
        const char *fault;
        std::vector<uint8_t> input;
    } cases[] = {
        { "a wider row than the gradients hold would read past them", with( 4, 3 ) },
        { "a gradient count that is not nb_x x nb_z", with( 12, 5 ) },
        { "an array shorter than the claimed count", with( 16, 3 ) },
        { "a cell size of 0 would divide by zero", with( 0, 0 ) },
        { "a negative cell size", with( 0, 0xFFFFFFF0u ) },
        { "a cut header", std::vector<uint8_t>( expected.begin(), expected.begin() + 10 ) },
        { "cut gradients", std::vector<uint8_t>( expected.begin(), expected.end() - 1 ) },
    };
    for ( const auto &c : cases ) {
        ByteArray input( c.input );
        UnitVectorField target;
        UnitVectorFieldInit( &target );
        UnitVectorFieldCreate( &target );
        cursor = 0;
        valid = true;
        // Refused input still returns SUCCESS and reports itself only through valid, so callers
        // must check valid.
        EXPECT_EQ( SUCCESS, UnitVectorFieldDeserialize( &target, &input.array, &cursor, &valid ) ) << c.fault;
        EXPECT_FALSE( valid ) << c.fault;
        UnitVectorFieldDestroy( &target );
    }
}

TEST_F( RasterTest, FieldCopyCompareAndSize ) {
    Field field;
    uint32_t state[ 4 ];
    SeededState( state );
    ASSERT_EQ( SUCCESS, UnitVectorMultiOctaveFieldConfigure( &field.octaves, 1639, 2, state ) );
    Field copy;
    // The copy must be independent: changing one sin by 1e-9 in the copy has to make the two
    // unequal.
    ASSERT_EQ( SUCCESS, MArrayCopy( &copy.octaves, &field.octaves ) );
    EXPECT_TRUE( MArrayIsEqual( &copy.octaves, &field.octaves ) );
    MARRAY_AT( &MARRAY_AT( &copy.octaves, UnitVectorField, 1 ).gradients, UnitVector2d, 3 ).sin += 1e-9;
    EXPECT_FALSE( MArrayIsEqual( &copy.octaves, &field.octaves ) ) << "one changed gradient must show";
    const UnitVectorField &first = field[ 0 ];
    // The reported size is the struct plus the tracked block holding the gradients.
    EXPECT_EQ( (int32_t)( sizeof( UnitVectorField ) + TrackedBlockSize( first.gradients.elements ) ),
               UnitVectorFieldMemorySize( &first ) );
    EXPECT_EQ( NULL, unit_vector_field_class_methods.dumper );
}

}  // namespace

// A field with no gradients (a constructed one, or one read back so) has no
// gradient storage: copying it used to hand the array copy a null source.
TEST_F( RasterTest, EmptyFieldsCopy ) {
    UnitVectorField empty, copy;
    UnitVectorFieldInit( &empty );
    UnitVectorFieldCreate( &empty );
    UnitVectorFieldInit( &copy );
    UnitVectorFieldCreate( &copy );
    // A constructed field with no gradients must copy and compare equal.
    ASSERT_EQ( SUCCESS, UnitVectorFieldCopy( &copy, &empty ) ) << "a constructed field";
    EXPECT_TRUE( UnitVectorFieldIsEqual( &copy, &empty ) );
    // Only stored inputs that deserialize as valid are copied. Every input, valid or not, is
    // destroyed afterwards.
    for ( const auto &[ name, bytes ] : FuzzRegressionInputs( "unit_vector_field" ) ) {
        ByteArray input( bytes );
        UnitVectorField read;
        UnitVectorFieldInit( &read );
        UnitVectorFieldCreate( &read );
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, UnitVectorFieldDeserialize( &read, &input.array, &cursor, &valid ) ) << name;
        if ( valid ) {
            EXPECT_EQ( SUCCESS, UnitVectorFieldCopy( &copy, &read ) ) << name;
            EXPECT_TRUE( UnitVectorFieldIsEqual( &copy, &read ) ) << name;
        }
        UnitVectorFieldDestroy( &read );
    }
    UnitVectorFieldDestroy( &copy );
    UnitVectorFieldDestroy( &empty );
}
