// Helpers of the graphics-layer suites: an owned container and readers of
// what its parts hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "c_gal.h"
#include "cs_error.h"

// A container set up as its creators do, destroyed with the test.
struct TestToc {
    toc_t toc;
    TestToc() { GalTocSetUp( &toc ); }
    ~TestToc() { toc_tDestroy( &toc ); }
    toc_t *operator&() { return &toc; }
    tpt_t *Part( int32_t i ) { return &MARRAY_AT( &toc.tpts, tpt_t, i ); }
    int32_t Parts() const { return toc.tpts.nb_elements; }
};

inline std::vector<int32_t> Int32s( const MArray *array ) {
    std::vector<int32_t> out;
    for ( int32_t i = 0; i < array->nb_elements; i++ ) {
        out.push_back( MARRAY_AT( array, int32_t, i ) );
    }
    return out;
}

inline std::vector<int32_t> Indices( const tpt_t *tpt, int32_t from = 0 ) {
    std::vector<int32_t> out;
    for ( int32_t i = from; i < tpt->indices.nb_elements; i++ ) {
        out.push_back( MARRAY_AT( &tpt->indices, uint16_t, i ) );
    }
    return out;
}

// Grows the part by bare vertices (position x = their number) and indices
// 0, 1, 2, ... modulo 3 of one block, as if emitters had put them there.
inline void TestTptFill( tpt_t *tpt, int32_t nb_vertices, int32_t nb_indices ) {
    for ( int32_t v = 0; v < nb_vertices; v++ ) {
        const gal_vertex_t vertex = { { (float)v, 0.0f, 0.0f }, { 1.0f, 1.0f, 1.0f, 1.0f }, { 0.0f, 0.0f } };
        ASSERT_EQ( SUCCESS, MArrayAppendMany( &tpt->vertices, &vertex, GAL_VERTEX_FLOATS ) );
    }
    for ( int32_t i = 0; i < nb_indices; i++ ) {
        const uint16_t index = (uint16_t)( i % 3 );
        ASSERT_EQ( SUCCESS, MArrayAppend( &tpt->indices, &index ) );
    }
}
