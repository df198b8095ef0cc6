// Noise raster generation: how many height-map values per second world
// generation can sample from the 8-octave gradient field it builds at start
// (cell size 1639), at the finest level (step 1, all 8 octaves added) and at
// the coarsest (step 64, the two finest octaves skipped), and the cost of
// building the fields themselves.
//
// values_per_second counts raster values produced (289 per raster);
// octave_samples_per_second counts values x octaves actually added.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "cs_error.h"
#include "cs_marray.h"
#include "cs_raster.h"
#include "cs_threads.h"
#include "cs_unit_vector_field.h"
#include "cs_uuid.h"

namespace {

struct WorldField {
    MArray octaves;
    WorldField( uint32_t nb_octaves ) {
        BenchCoreUp();
        UnitVectorMultiOctaveFieldCreate( &octaves );
        uint32_t state[ RANDOM_STATE_WORDS ];
        RandomStateSeed( state, 0 );
        if ( UnitVectorMultiOctaveFieldConfigure( &octaves, 1639, nb_octaves, state ) != SUCCESS ) {
            abort();
        }
    }
    ~WorldField() { MArrayDestroy( &octaves ); }
};

// Octaves that a raster of this step really adds.
int64_t OctavesAdded( const MArray *octaves, uint32_t step ) {
    int64_t added = 0;
    for ( int32_t k = 0; k < MArraySize( octaves ); k++ ) {
        if ( (uint32_t)MARRAY_AT( octaves, UnitVectorField, k ).cell_size < step / 2 ) {
            break;
        }
        added++;
    }
    return added;
}

void BM_NoiseRaster( benchmark::State &state ) {
    static WorldField field( 8 );
    const uint32_t level = (uint32_t)state.range( 0 );
    const uint32_t step = 1u << level;
    const uint32_t columns = 4096u / ( 16u * step );
    std::vector<double> raster( RASTER_VALUES );
    uint32_t column = 0;
    for ( auto _ : state ) {
        // Walk the terrain columns of the level so that the gradients read
        // come from all over the field, as generation reads them.
        uint32_t x0 = ( column % columns ) * 16u * step;
        uint32_t z0 = ( ( column / columns ) % columns ) * 16u * step;
        column = column * 1103515245u + 12345u;
        std::fill( raster.begin(), raster.end(), 0.0 );
        RasterAddPerlinNoiseMultiOctave( raster.data(), &field.octaves, step, x0, z0, -1, -1, 1.0, 0.5 );
        benchmark::DoNotOptimize( raster.data() );
        benchmark::ClobberMemory();
    }
    const double values = (double)state.iterations() * RASTER_VALUES;
    state.counters[ "values_per_second" ] = benchmark::Counter( values, benchmark::Counter::kIsRate );
    state.counters[ "octave_samples_per_second" ] =
        benchmark::Counter( values * (double)OctavesAdded( &field.octaves, step ), benchmark::Counter::kIsRate );
}
BENCHMARK( BM_NoiseRaster )->Arg( 0 )->Arg( 3 )->Arg( 6 );

void BM_NoiseRasterShaped( benchmark::State &state ) {
    // One height raster as generation shapes it: the noise, a band, a second
    // noise raster multiplied in.
    static WorldField main_field( 8 );
    static WorldField detail_field( 4 );
    std::vector<double> height( RASTER_VALUES ), detail( RASTER_VALUES );
    for ( auto _ : state ) {
        std::fill( height.begin(), height.end(), 512.0 );
        std::fill( detail.begin(), detail.end(), 0.0 );
        RasterAddPerlinNoiseMultiOctave( height.data(), &main_field.octaves, 4, 1024, 2048, -1, -1, 512.0, 0.5 );
        RasterApplySmoothBand( height.data(), 358.4, 460.8, 563.2, 665.6 );
        RasterAddPerlinNoiseMultiOctave( detail.data(), &detail_field.octaves, 4, 1024, 2048, -1, -1, 1.0, 0.5 );
        RasterMultiply( height.data(), detail.data() );
        benchmark::DoNotOptimize( height.data() );
        benchmark::ClobberMemory();
    }
    state.counters[ "rasters_per_second" ] = benchmark::Counter( (double)state.iterations(), benchmark::Counter::kIsRate );
}
BENCHMARK( BM_NoiseRasterShaped );

void BM_GradientFieldConfigure( benchmark::State &state ) {
    BenchCoreUp();
    MArray octaves;
    UnitVectorMultiOctaveFieldCreate( &octaves );
    uint32_t random_state[ RANDOM_STATE_WORDS ];
    RandomStateSeed( random_state, 0 );
    int64_t gradients = 0;
    for ( auto _ : state ) {
        if ( UnitVectorMultiOctaveFieldConfigure( &octaves, 1639, 8, random_state ) != SUCCESS ) {
            abort();
        }
        for ( int32_t k = 0; k < MArraySize( &octaves ); k++ ) {
            gradients += MARRAY_AT( &octaves, UnitVectorField, k ).nb_gradients;
        }
    }
    state.counters[ "gradients_per_second" ] = benchmark::Counter( (double)gradients, benchmark::Counter::kIsRate );
    MArrayDestroy( &octaves );
}
BENCHMARK( BM_GradientFieldConfigure )->Unit( benchmark::kMillisecond );

}  // namespace
