// The simulation lab: built and released at server creation, leaving no
// memory behind, whatever array fails.
#include <gtest/gtest.h>

#include <string>

#include "cs_error.h"
#include "cs_threads.h"
#include "s_sim_lab.h"
#include "test_world_support.h"

namespace {

// Fixture that reads the calling thread's allocation counters around each run. TearDown puts the
// refused-array switch back to -1, so a refusal set by the last case never reaches another test.
class SimulationLabTest : public TestWorld {
  protected:
    void TearDown() override {
        simulation_lab_refused_array = -1;
        TestWorld::TearDown();
    }
    // The four counters keep growing for the whole thread. The test therefore compares values
    // taken just before and just after one SimulationLabRun, never absolute values.
    int64_t Allocations() const { return thread_descriptors[ MThreadGetId() ].allocation_count; }
    int64_t Releases() const { return thread_descriptors[ MThreadGetId() ].release_count; }
    uint64_t BytesTaken() const { return thread_descriptors[ MThreadGetId() ].allocated_bytes; }
    uint64_t BytesGiven() const { return thread_descriptors[ MThreadGetId() ].released_bytes; }
};

TEST_F( SimulationLabTest, RunsAndLeavesNothing ) {
    struct Case {
        const char *name;
        int32_t refused;
        int32_t result;
        int64_t allocations;  // one block of 4096 elements per array that got them
    } cases[] = {
        { "every array built and released", -1, 0, 16 },
        { "a failing fifth array still frees the four before it", 4, 1, 4 },
        { "a failing first array frees nothing it did not take", 0, 1, 0 },
    };
    for ( const Case &c : cases ) {
        // Each case starts from a fresh error state, so a trace left by an earlier failing case
        // cannot satisfy a later case's search.
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        // -1 refuses no array. 4 refuses the fifth, so only arrays 0 to 3 get their 4096-element
        // block: the 4 allocations and 4 releases expected.
        simulation_lab_refused_array = c.refused;
        const int64_t allocations = Allocations(), releases = Releases();
        const uint64_t taken = BytesTaken(), given = BytesGiven();
        EXPECT_EQ( c.result, SimulationLabRun() ) << c.name;
        EXPECT_EQ( c.allocations, Allocations() - allocations ) << c.name;
        EXPECT_EQ( c.allocations, Releases() - releases ) << c.name;
        // Equal byte totals taken and given back mean the run left nothing allocated, whichever
        // array failed.
        EXPECT_EQ( BytesTaken() - taken, BytesGiven() - given ) << c.name;
        // Success or failure, every array's elements pointer must be null again once the run
        // returns.
        for ( const MArray &array : simulation_lab_arrays ) {
            EXPECT_EQ( nullptr, array.elements ) << c.name << ": empty outside the run";
        }
        const std::string trace = ErrorText();
        // A failed run must leave a trace that names both the creating function and the run.
        if ( c.result != 0 ) {
            EXPECT_NE( std::string::npos, trace.find( "VolumeLabCreate" ) ) << c.name;
            EXPECT_NE( std::string::npos, trace.find( "SimulationLabRun" ) ) << c.name;
        }
    }
}

TEST_F( SimulationLabTest, VolumeContents ) {
    // Centre blocks, centre values, the neighbour set from a float, extra values.
    const bool int32_arrays[ SIMULATION_LAB_ARRAYS ] = { true,  false, false, true,  false, true,  false, true,
                                                         false, true,  false, true,  false, true,  false, false };
    // This test calls VolumeLabCreate directly, without SimulationLabRun around it, so it must
    // initialise the arrays itself first.
    for ( MArray &array : simulation_lab_arrays ) {
        MArrayInit( &array );
    }
    ASSERT_EQ( SUCCESS, VolumeLabCreate() );
    int32_t ints = 0;
    for ( int32_t i = 0; i < SIMULATION_LAB_ARRAYS; i++ ) {
        EXPECT_EQ( int32_arrays[ i ], SimulationLabArrayIsInt32( i ) ) << "array " << i;
        // Counting the table: four true in the first row and three in the second make the 7 int32
        // arrays checked below.
        ints += int32_arrays[ i ];
        const MArray *array = &simulation_lab_arrays[ i ];
        ASSERT_EQ( 4096, MArraySize( array ) ) << "array " << i;
        ASSERT_EQ( 4, array->element_size );
        // Samples the first, a middle and the last element: int32 arrays hold 3 throughout, float
        // arrays hold 0.
        for ( int32_t k : { 0, 1000, 4095 } ) {
            if ( int32_arrays[ i ] ) {
                EXPECT_EQ( 3, MARRAY_AT( array, int32_t, k ) ) << "array " << i;
            } else {
                EXPECT_EQ( 0.0f, MARRAY_AT( array, float, k ) ) << "array " << i;
            }
        }
    }
    EXPECT_EQ( 7, ints ) << "7 int32 arrays, 9 float";
    // Destroying each array releases the blocks VolumeLabCreate allocated.
    for ( MArray &array : simulation_lab_arrays ) {
        MArrayDestroy( &array );
    }
}

}  // namespace
