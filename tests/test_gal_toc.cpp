// Geometry containers on the CPU: choosing the part of a texture, the 16-bit
// blocks that groups of triangles fall into, emptying before a refill, the
// type operations with the stored form, and merging containers at an offset.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "c_gal.h"
#include "cs_marray_uint8.h"
#include "cs_threads.h"
#include "test_gal_support.h"
#include "test_support.h"

namespace {

class TocTest : public CoreTest {};

// --- Parts per texture ------------------------------------------------------------

TEST_F( TocTest, ATextureKeepsOnePartInOrderOfFirstUse ) {
    struct case_t {
        const char *fault;
        std::vector<int32_t> textures;
        std::vector<int32_t> parts;
        int32_t current;
    };
    const case_t cases[] = {
        { "a texture chosen again gets a second part", { 5, 7, 5 }, { 5, 7 }, 0 },
        { "the current part is not searched again", { 5, 5, 5 }, { 5 }, 0 },
        { "a later part is found by its id", { 5, 7, 9, 7 }, { 5, 7, 9 }, 1 },
        { "id -1 is a texture like any other", { -1, 3 }, { -1, 3 }, 1 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        TestToc toc;
        for ( int32_t id : c.textures ) {
            ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, id ) );
        }
        std::vector<int32_t> parts;
        for ( int32_t i = 0; i < toc.Parts(); i++ ) {
            parts.push_back( toc.Part( i )->texture_id );
            EXPECT_EQ( 4, toc.Part( i )->vertices.element_size );
            EXPECT_EQ( 2, toc.Part( i )->indices.element_size );
        }
        EXPECT_EQ( c.parts, parts );
        EXPECT_EQ( c.current, toc.toc.current_texture_tpt_idx );
    }
}

// --- Blocks of at most 65536 vertices ----------------------------------------------

TEST_F( TocTest, AGroupNeverStraddlesTwoBlocks ) {
    const int32_t quad[ 6 ] = { 0, 1, 2, 0, 2, 3 };
    const int32_t triangle[ 3 ] = { 0, 1, 2 };
    struct case_t {
        const char *fault;
        int32_t vertices_before;  // all in the first block
        const int32_t *group;
        int32_t count;
        int32_t announced;
        std::vector<int32_t> first_indices;  // expected block lists
        std::vector<int32_t> base_vertices;
        std::vector<int32_t> indices;        // the group's stored indices
    };
    // 99 indices stand before the group in every case.
    const case_t cases[] = {
        { "a quad at 65532 fills the block to exactly 65536", 65532, quad, 6, 4, {}, {},
          { 65532, 65533, 65534, 65532, 65534, 65535 } },
        { "a quad at 65533 opens a block at the vertex and index counts", 65533, quad, 6, 4, { 99 }, { 65533 },
          { 0, 1, 2, 0, 2, 3 } },
        { "a triangle still fits at 65533", 65533, triangle, 3, 3, {}, {}, { 65533, 65534, 65535 } },
        { "a triangle at 65534 opens a block", 65534, triangle, 3, 3, { 99 }, { 65534 }, { 0, 1, 2 } },
        { "a group of 0 indices still opens a block", 65534, triangle, 0, 3, { 99 }, { 65534 }, {} },
        { "65536 vertices fit in an empty block", 0, triangle, 3, 65536, {}, {}, { 0, 1, 2 } },
        { "an empty part with blocks already full", 65536, triangle, 3, 1, { 99 }, { 65536 }, { 0, 1, 2 } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        TestToc toc;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
        TestTptFill( toc.Part( 0 ), c.vertices_before, 99 );
        ASSERT_EQ( SUCCESS, GalAddIndexArray( &toc, c.group, c.count, c.announced ) );
        EXPECT_EQ( c.first_indices, Int32s( &toc.Part( 0 )->block_first_indices ) );
        EXPECT_EQ( c.base_vertices, Int32s( &toc.Part( 0 )->block_base_vertices ) );
        EXPECT_EQ( c.indices, Indices( toc.Part( 0 ), 99 ) );
    }
}

TEST_F( TocTest, TheSecondBlockCountsFromItsOwnBase ) {
    // After a block was opened at 65533, the next quad goes on from its base.
    TestToc toc;
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
    TestTptFill( toc.Part( 0 ), 65533, 0 );
    for ( int32_t q = 0; q < 2; q++ ) {
        ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0, 1, 0, 0, 0, 1, 1.0f, 1.0f, 0, 1, 0, 1 ) );
    }
    EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 } ), Indices( toc.Part( 0 ) ) );
    EXPECT_EQ( std::vector<int32_t>{ 0 }, Int32s( &toc.Part( 0 )->block_first_indices ) );
    EXPECT_EQ( std::vector<int32_t>{ 65533 }, Int32s( &toc.Part( 0 )->block_base_vertices ) );
    EXPECT_EQ( 65541, TptVertexCount( toc.Part( 0 ) ) );
}

// --- Emptying ------------------------------------------------------------------------

TEST_F( TocTest, EmptyingKeepsTheStorageAndForgetsTheParts ) {
    TestToc toc;
    for ( int32_t id : { 4, 8, 15 } ) {
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, id ) );
        ASSERT_EQ( SUCCESS, GalAddInsideCube( &toc, 0, 1, 0, 1, 0, 1, 1.0f, 1.0f ) );
    }
    toc.toc.valid_toc = 1;
    const void *storage = toc.toc.tpts.elements;
    const int32_t capacity = toc.toc.tpts.nb_elements_max;
    const thread_descriptor_t &d = thread_descriptors[ MThreadGetId() ];
    const uint64_t live_before = d.allocated_bytes - d.released_bytes;
    GalTocEmpty( &toc );
    EXPECT_EQ( 0, toc.Parts() );
    EXPECT_EQ( -1, toc.toc.current_texture_tpt_idx );
    EXPECT_EQ( 0, toc.toc.valid_toc );
    EXPECT_EQ( storage, toc.toc.tpts.elements ) << "the part array's storage is kept";
    EXPECT_EQ( capacity, toc.toc.tpts.nb_elements_max );
    EXPECT_GT( live_before - ( d.allocated_bytes - d.released_bytes ), 0u ) << "the parts' arrays were freed";
    // The refill starts from nothing.
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 8 ) );
    EXPECT_EQ( 1, toc.Parts() );
    EXPECT_EQ( 0, TptVertexCount( toc.Part( 0 ) ) );
}

// --- Type operations and the stored form -----------------------------------------------

// Two parts, the second with two blocks, and every scalar set.
void BuildSample( TestToc &toc ) {
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 11 ) );
    ASSERT_EQ( SUCCESS, GalAddInsideCube( &toc, -1, 1, -1, 1, -1, 1, 0.5f, 0.25f ) );
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 12 ) );
    TestTptFill( toc.Part( 1 ), 65534, 3 );
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0, 1, 2, 2, 0, 1, 1.0f, 1.0f, 0, 1, 0, 1 ) );
    toc.toc.vertex_array_id = 3;
    toc.toc.vertex_buffer_id = 4;
    toc.toc.index_buffer_id = 5;
    toc.toc.valid_toc = 1;
    toc.toc.committed_vertex_bytes = 432;
    toc.toc.committed_index_bytes = 36;
}

TEST_F( TocTest, AContainerTravelsThroughItsStoredFormAndCopies ) {
    TestToc source;
    BuildSample( source );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, toc_tSerialize( &source, &bytes.array ) );
    const std::vector<uint8_t> b = bytes.Bytes();
    // The head: two parts of this build's part size; the first part's id and
    // its empty block lists; the eight scalars at the end.
    std::vector<uint8_t> head;
    PutInt32( head, 2 );
    PutInt32( head, (int32_t)sizeof( tpt_t ) );
    PutInt32( head, 11 );
    for ( int32_t i = 0; i < 2; i++ ) {
        PutInt32( head, 0 );
        PutInt32( head, 4 );
    }
    PutInt32( head, 24 * 9 );
    PutInt32( head, 4 );
    ASSERT_GE( b.size(), head.size() );
    EXPECT_EQ( head, std::vector<uint8_t>( b.begin(), b.begin() + (long)head.size() ) );
    std::vector<uint8_t> tail;
    for ( int32_t v : { 3, 4, 5, 0, 1, 432, 36, 1 } ) {
        PutInt32( tail, v );
    }
    EXPECT_EQ( tail, std::vector<uint8_t>( b.end() - 32, b.end() ) );

    TestToc back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, toc_tDeserialize( &back, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( bytes.array.nb_elements, cursor );
    EXPECT_TRUE( toc_tIsEqual( &source, &back ) );

    // A copy is equal, and its memory size is exactly what it took.
    const thread_descriptor_t &d = thread_descriptors[ MThreadGetId() ];
    const uint64_t live_before = d.allocated_bytes - d.released_bytes;
    {
        TestToc copy;
        ASSERT_EQ( SUCCESS, toc_tCopy( &copy, &source ) );
        EXPECT_TRUE( toc_tIsEqual( &source, &copy ) );
        EXPECT_EQ( (uint64_t)toc_tMemorySize( &copy ),
                   sizeof( toc_t ) + ( d.allocated_bytes - d.released_bytes - live_before ) );
        // A copy is deep: changing it leaves the source alone.
        MARRAY_AT( &copy.Part( 0 )->vertices, float, 0 ) = 99.0f;
        EXPECT_FALSE( toc_tIsEqual( &source, &copy ) );
        EXPECT_EQ( -1.0f, TptVertex( source.Part( 0 ), 0 )->position.x );
    }
    // The comparator sees each field.
    for ( int32_t field = 0; field < 3; field++ ) {
        TestToc other;
        ASSERT_EQ( SUCCESS, toc_tCopy( &other, &source ) );
        if ( field == 0 ) other.toc.current_texture_tpt_idx = 0;
        if ( field == 1 ) other.Part( 1 )->texture_id = 13;
        if ( field == 2 ) MARRAY_AT( &other.Part( 1 )->block_base_vertices, int32_t, 0 )--;
        EXPECT_FALSE( toc_tIsEqual( &source, &other ) ) << field;
    }
}

// Reads a changed copy of the sample's stored form into a fresh container.
struct ReadBack {
    TestToc toc;
    bool valid = true;
    int32_t cursor = 0;
    explicit ReadBack( const std::vector<uint8_t> &bytes ) {
        ByteArray in( bytes );
        EXPECT_EQ( SUCCESS, toc_tDeserialize( &toc, &in.array, &cursor, &valid ) );
    }
};

TEST_F( TocTest, BadStoredFormsAreRefusedWithoutAsserting ) {
    TestToc source;
    BuildSample( source );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, toc_tSerialize( &source, &bytes.array ) );
    const std::vector<uint8_t> good = bytes.Bytes();
    // Field offsets in the first part: id at 8, then four array headers.
    const size_t first_part = 8;
    const size_t vertices_header = first_part + 4 + 16;
    const size_t indices_header = vertices_header + 8 + 24 * 9 * 4;
    auto with = [ & ]( size_t at, int32_t value ) {
        std::vector<uint8_t> b = good;
        std::vector<uint8_t> v;
        PutInt32( v, value );
        memcpy( &b[ at ], v.data(), 4 );
        return b;
    };
    struct case_t {
        const char *fault;
        std::vector<uint8_t> bytes;
    };
    const case_t cases[] = {
        { "another build's part size", with( 4, (int32_t)sizeof( tpt_t ) + 8 ) },
        { "more parts than the bytes could hold", with( 0, 1 << 24 ) },
        { "a negative part count", with( 0, -1 ) },
        { "a vertex float count that is no whole vertex", with( vertices_header, 24 * 9 - 1 ) },
        { "indices stored two bytes wide as four", with( indices_header + 4, 4 ) },
        { "an index past its block", with( indices_header + 8, 0x7FFF0000 | 24 ) },
        { "a block that starts past the indices",
          with( indices_header + 8 + 36 * 2 + 4 + 8, 1000 ) },  // second part's first block entry
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        ReadBack r( c.bytes );
        EXPECT_FALSE( r.valid );
    }
    // Shorter input is refused: every length through the first part's head,
    // some inside the vertices, and every length through the scalars.
    std::vector<size_t> lengths;
    for ( size_t length = 0; length < 200; length++ ) lengths.push_back( length );
    for ( size_t length = 200; length < good.size() - 40; length += 50021 ) lengths.push_back( length );
    for ( size_t length = good.size() - 40; length < good.size(); length++ ) lengths.push_back( length );
    for ( size_t length : lengths ) {
        ReadBack r( std::vector<uint8_t>( good.begin(), good.begin() + (long)length ) );
        EXPECT_FALSE( r.valid ) << length;
    }
    // Input ending inside the eight scalars keeps the parts and the scalars
    // read so far.
    ReadBack r( std::vector<uint8_t>( good.begin(), good.end() - 6 ) );
    EXPECT_FALSE( r.valid );
    ASSERT_EQ( 2, r.toc.Parts() );
    EXPECT_TRUE( tpt_tIsEqual( source.Part( 0 ), r.toc.Part( 0 ) ) );
    EXPECT_TRUE( tpt_tIsEqual( source.Part( 1 ), r.toc.Part( 1 ) ) );
    EXPECT_EQ( 432, r.toc.toc.committed_vertex_bytes );
    EXPECT_EQ( 3u, r.toc.toc.vertex_array_id );
}

TEST_F( TocTest, AnIndexPastItsBlockIsRefusedByThePartReader ) {
    // The part of the sample with one block, its index 2 rewritten to 24 (one
    // past its 24 vertices) and to 23 (the last vertex).
    TestToc source;
    BuildSample( source );
    for ( int32_t index : { 24, 23 } ) {
        TestToc changed;
        ASSERT_EQ( SUCCESS, toc_tCopy( &changed, &source ) );
        MARRAY_AT( &changed.Part( 0 )->indices, uint16_t, 2 ) = (uint16_t)index;
        ByteArray bytes;
        ASSERT_EQ( SUCCESS, toc_tSerialize( &changed, &bytes.array ) );
        ReadBack r( bytes.Bytes() );
        EXPECT_EQ( index == 23, r.valid ) << index;
    }
}

// --- Merging ---------------------------------------------------------------------------

// A valid CPU-only container of one texture's part: vertices numbered by x,
// colour (0.5, 0.25, 0.125, 1), UV (0.75, 0.5), indices 0, 1, 2 repeating.
struct Source {
    TestToc toc;
    Source( int32_t texture, int32_t nb_vertices, int32_t nb_indices ) {
        EXPECT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, texture ) );
        for ( int32_t v = 0; v < nb_vertices; v++ ) {
            const gal_vertex_t vertex = { { (float)v, 10.0f, 20.0f }, { 0.5f, 0.25f, 0.125f, 1.0f }, { 0.75f, 0.5f } };
            EXPECT_EQ( SUCCESS, GalAddVertex( &toc, &vertex ) );
        }
        for ( int32_t i = 0; i < nb_indices; i++ ) {
            const uint16_t index = (uint16_t)( ( i * 7 ) % nb_vertices );
            EXPECT_EQ( SUCCESS, MArrayAppend( &toc.Part( 0 )->indices, &index ) );
        }
        toc.toc.valid_toc = 1;
    }
};

TEST_F( TocTest, MergedPartsOfOneTextureKeepTheirBlocks ) {
    Source a( 6, 10, 15 );
    Source b( 6, 4, 6 );
    TestToc target;
    ASSERT_EQ( SUCCESS, GalMergeToc( &target, &a.toc.toc, 0, 0, 0 ) );
    ASSERT_EQ( SUCCESS, GalMergeToc( &target, &b.toc.toc, 0, 0, 0 ) );
    EXPECT_EQ( 1, target.toc.valid_toc );
    ASSERT_EQ( 1, target.Parts() );
    const tpt_t *part = target.Part( 0 );
    EXPECT_EQ( 6, part->texture_id );
    EXPECT_EQ( 14, TptVertexCount( part ) );
    EXPECT_EQ( 21, TptIndexCount( part ) );
    EXPECT_EQ( std::vector<int32_t>{ 15 }, Int32s( &part->block_first_indices ) );
    EXPECT_EQ( std::vector<int32_t>{ 10 }, Int32s( &part->block_base_vertices ) );
    EXPECT_EQ( Indices( b.toc.Part( 0 ) ), Indices( part, 15 ) ) << "B's indices are not rewritten";
    EXPECT_EQ( -1, target.toc.current_texture_tpt_idx ) << "the merge leaves the current part alone";
}

TEST_F( TocTest, ASourceBlockListIsShiftedBehindTheDestination ) {
    Source source( 2, 40, 60 );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &source.toc.Part( 0 )->block_first_indices, 30 ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &source.toc.Part( 0 )->block_base_vertices, 20 ) );
    Source target( 2, 100, 150 );
    ASSERT_EQ( SUCCESS, GalMergeToc( &target.toc.toc, &source.toc.toc, 0, 0, 0 ) );
    const tpt_t *part = target.toc.Part( 0 );
    EXPECT_EQ( ( std::vector<int32_t>{ 150, 180 } ), Int32s( &part->block_first_indices ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 100, 120 } ), Int32s( &part->block_base_vertices ) );
    EXPECT_EQ( 140, TptVertexCount( part ) ) << "the destination is not emptied first";
}

TEST_F( TocTest, MergedPositionsMoveByTheOffsetAlone ) {
    Source source( 3, 2, 3 );
    Source empty( 9, 1, 0 );
    MArrayEmpty( &empty.toc.Part( 0 )->vertices );
    TestToc target;
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &target, 1 ) );  // another texture already there
    ASSERT_EQ( SUCCESS, GalMergeToc( &target, &empty.toc.toc, 5, 6, 7 ) );
    EXPECT_EQ( 1, target.Parts() ) << "a part without vertices creates none";
    ASSERT_EQ( SUCCESS, GalMergeToc( &target, &source.toc.toc, 16, -32, 48 ) );
    ASSERT_EQ( 2, target.Parts() );
    const tpt_t *part = target.Part( 1 );
    EXPECT_EQ( 3, part->texture_id );
    EXPECT_TRUE( part->block_first_indices.nb_elements == 0 ) << "the first merge into a part lists no block";
    for ( int32_t v = 0; v < 2; v++ ) {
        const gal_vertex_t *vertex = TptVertex( part, v );
        EXPECT_EQ( (float)v + 16.0f, vertex->position.x );
        EXPECT_EQ( -22.0f, vertex->position.y );
        EXPECT_EQ( 68.0f, vertex->position.z );
        EXPECT_EQ( 0.5f, vertex->color[ 0 ] );
        EXPECT_EQ( 0.25f, vertex->color[ 1 ] );
        EXPECT_EQ( 0.125f, vertex->color[ 2 ] );
        EXPECT_EQ( 1.0f, vertex->color[ 3 ] );
        EXPECT_EQ( 0.75f, vertex->uv[ 0 ] );
        EXPECT_EQ( 0.5f, vertex->uv[ 1 ] );
    }
    // The source is unchanged.
    EXPECT_EQ( 0.0f, TptVertex( source.toc.Part( 0 ), 0 )->position.x );
}

// --- Broken invariants -------------------------------------------------------------------

TEST_F( TocTest, BrokenInvariantsAreFatal ) {
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    const int32_t triangle[ 3 ] = { 0, 1, 2 };
    EXPECT_DEATH(
        {
            TestToc toc;
            GalAddIndexArray( &toc, triangle, 3, 3 );
        },
        "toc->current_texture_tpt_idx >= 0" );
    EXPECT_DEATH(
        {
            TestToc toc;
            GalSetCurrentTexture2( &toc, 1 );
            TestTptFill( toc.Part( 0 ), 65537, 0 );
            GalAddIndexArray( &toc, triangle, 3, 3 );
        },
        "amount_of_vertices_in_this_block >= 0 && amount_of_vertices_in_this_block <= 65536" );
    EXPECT_DEATH(
        {
            Source source( 1, 3, 3 );
            source.toc.toc.valid_toc = 0;
            TestToc target;
            GalMergeToc( &target, &source.toc.toc, 0, 0, 0 );
        },
        "source_toc->valid_toc" );
    EXPECT_DEATH(
        {
            Source source( 1, 3, 3 );
            source.toc.toc.has_gpu_resources = 1;
            TestToc target;
            GalMergeToc( &target, &source.toc.toc, 0, 0, 0 );
        },
        "! source_toc->has_gpu_resources" );
    EXPECT_DEATH(
        {
            TestToc toc;
            toc.toc.has_gpu_resources = 1;
            GalTocAllocateResources( &toc, false );
        },
        "toc->has_gpu_resources == 0" );
}

TEST_F( TocTest, ReleasingAContainerWithoutGpuObjectsResetsItsFields ) {
    TestToc toc;
    GalTocAllocateResources( &toc, false );
    EXPECT_EQ( 0, toc.toc.has_gpu_resources );
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 4 ) );
    ASSERT_EQ( SUCCESS, GalAddInsideCube( &toc, 0, 1, 0, 1, 0, 1, 1.0f, 1.0f ) );
    toc.toc.valid_toc = 1;
    toc.toc.committed_vertex_bytes = 10;
    toc.toc.committed_index_bytes = 20;
    GalTocReleaseResources( &toc );
    EXPECT_EQ( 0, toc.toc.valid_toc );
    EXPECT_EQ( 0, toc.toc.committed_vertex_bytes );
    EXPECT_EQ( 0, toc.toc.committed_index_bytes );
    EXPECT_EQ( -1, toc.toc.current_texture_tpt_idx );
    EXPECT_EQ( 24, TptVertexCount( toc.Part( 0 ) ) ) << "the parts stay until the destructor";
}

// --- The layer's matrices ----------------------------------------------------------------

uint32_t Bits( float f ) {
    uint32_t u;
    memcpy( &u, &f, 4 );
    return u;
}

TEST_F( TocTest, TheMatricesFollowTheResolutionAndFieldOfView ) {
    GalInit();
    EXPECT_EQ( 0, GalSingleton.initialized );
    const float sky[ 16 ] = { 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1 };
    EXPECT_EQ( 0, memcmp( sky, GalSingleton.sky_colors, sizeof( sky ) ) ) << "black, red, green, blue";
    GalMatricesReset();
    EXPECT_EQ( 0xBF80019Au, Bits( GalSingleton.projection_matrix[ 10 ] ) );
    EXPECT_EQ( -1.0f, GalSingleton.projection_matrix[ 11 ] );
    EXPECT_EQ( 0xBE4CCE15u, Bits( GalSingleton.projection_matrix[ 14 ] ) );
    for ( int32_t e : { 10, 12, 13 } ) EXPECT_EQ( -1.0f, GalSingleton.raster_matrix[ e ] ) << e;
    EXPECT_EQ( 1.0f, GalSingleton.raster_matrix[ 15 ] );
    struct case_t {
        const char *fault;
        int32_t width, height, fov;
        float focal_length, projection_0, projection_5, raster_0, raster_5;
    };
    const case_t cases[] = {
        { "fov 70: 1 / tan( 35 degrees )", 1200, 675, 70, 1.4281480f, 0.80333325f, 1.4281480f, 0.0016666667f,
          0.0029629630f },
        { "fov 90 at 1600 x 900", 1600, 900, 90, 1.0f, 0.5625f, 1.0f, 0.00125f, 0.0022222222f },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        GalSetResolutionMatrices( c.width, c.height, c.fov );
        EXPECT_FLOAT_EQ( c.focal_length, GalSingleton.focal_length );
        EXPECT_FLOAT_EQ( c.projection_0, GalSingleton.projection_matrix[ 0 ] );
        EXPECT_FLOAT_EQ( c.projection_5, GalSingleton.projection_matrix[ 5 ] );
        EXPECT_FLOAT_EQ( c.raster_0, GalSingleton.raster_matrix[ 0 ] );
        EXPECT_FLOAT_EQ( c.raster_5, GalSingleton.raster_matrix[ 5 ] );
        EXPECT_EQ( c.width, GalSingleton.width );
        EXPECT_EQ( c.height, GalSingleton.height );
        EXPECT_EQ( (float)c.fov, GalSingleton.field_of_view );
        EXPECT_EQ( 0.0f, GalSingleton.projection_matrix[ 1 ] );
    }
}

}  // namespace
