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

// Its cases build containers and matrices in CPU memory; the one allocation they make passes false
// and expects no GPU objects.
class TocTest : public CoreTest {};

// --- Parts per texture ------------------------------------------------------------

TEST_F( TocTest, ATextureKeepsOnePartInOrderOfFirstUse ) {
    // The textures are chosen in order. parts lists the texture id of each part as it ends up, and
    // current is the part index left current.
    struct case_t {
        const char *fault;
        std::vector<int32_t> textures;
        std::vector<int32_t> parts;
        int32_t current;
    };
    // Worked through: 5, 7, 5 leaves parts 5 and 7 only, and the third choice makes part 0 current
    // again. 5, 7, 9, 7 finds part 1 by its id.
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
            // Each part stores vertices as 4-byte floats and indices as 2-byte values.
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
        // announced is the number of vertices the group will add. A block opens when
        // vertices_before plus announced would pass 65536.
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
        // The filler puts 99 indices before the group in every case, so a new block's first index
        // is 99.
        TestTptFill( toc.Part( 0 ), c.vertices_before, 99 );
        ASSERT_EQ( SUCCESS, GalAddIndexArray( &toc, c.group, c.count, c.announced ) );
        EXPECT_EQ( c.first_indices, Int32s( &toc.Part( 0 )->block_first_indices ) );
        EXPECT_EQ( c.base_vertices, Int32s( &toc.Part( 0 )->block_base_vertices ) );
        // Only the indices from 99 on, the group's own, are compared.
        EXPECT_EQ( c.indices, Indices( toc.Part( 0 ), 99 ) );
    }
}

TEST_F( TocTest, TheSecondBlockCountsFromItsOwnBase ) {
    // After a block was opened at 65533, the next quad goes on from its base.
    TestToc toc;
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
    TestTptFill( toc.Part( 0 ), 65533, 0 );
    for ( int32_t q = 0; q < 2; q++ ) {
        // The first quad opens the block at index 0, because the filler adds no indices. The
        // second quad stays in it: 65533 + 8 = 65541 vertices, only 8 of them in the block.
        ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0, 1, 0, 0, 0, 1, 1.0f, 1.0f, 0, 1, 0, 1 ) );
    }
    // Both quads count from the block's base of 65533, so the second quad's indices are 4 to 7,
    // not 65537 and up.
    EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 } ), Indices( toc.Part( 0 ) ) );
    EXPECT_EQ( std::vector<int32_t>{ 0 }, Int32s( &toc.Part( 0 )->block_first_indices ) );
    EXPECT_EQ( std::vector<int32_t>{ 65533 }, Int32s( &toc.Part( 0 )->block_base_vertices ) );
    EXPECT_EQ( 65541, TptVertexCount( toc.Part( 0 ) ) );
}

// --- Emptying ------------------------------------------------------------------------

// Bytes this thread holds from the tracked allocator.
uint64_t LiveBytes() {
    // The difference between two calls is what this thread allocated from the tracked allocator in
    // between, less what it released.
    const thread_descriptor_t &d = thread_descriptors[ MThreadGetId() ];
    return d.allocated_bytes - d.released_bytes;
}

// A quad of the generic 2D form at x .. x + 1, y .. y + 2, z 1: corners
// (x, y + 2), (x + 1, y + 2), (x + 1, y), (x, y), UVs (0.25, 0.75),
// (0.5, 0.75), (0.5, 0.125), (0.25, 0.125), grey 0.5, alpha 1.
void AddMarkedQuad( toc_t *toc, float x, float y ) {
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( toc, x, x + 1, y, y + 2, 1, 1, 0.5f, 1.0f, 0.25f, 0.5f, 0.125f, 0.75f ) );
}

// The nine floats of vertex i of a part.
std::vector<float> VertexFloats( const tpt_t *tpt, int32_t i ) {
    // Nine floats per vertex: three for the position, four for the colour and two for the UV.
    const float *f = (const float *)TptVertex( tpt, i );
    return std::vector<float>( f, f + GAL_VERTEX_FLOATS );
}

// A large fill: texture 4 with a second block (65534 bare vertices, then 300
// quads) and texture 15 with 200 quads.
void FillLarge( TestToc &toc ) {
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 4 ) );
    // 65534 bare vertices and 3 indices, so the first quad after them cannot fit (65534 + 4 >
    // 65536) and opens block 2.
    TestTptFill( toc.Part( 0 ), 65534, 3 );
    for ( int32_t q = 0; q < 300; q++ ) {
        AddMarkedQuad( &toc, (float)q, 0.0f );
    }
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 15 ) );
    for ( int32_t q = 0; q < 200; q++ ) {
        AddMarkedQuad( &toc, (float)q, 100.0f );
    }
    // Marked valid directly, so the emptying can be seen to clear the flag.
    toc.toc.valid_toc = 1;
}

// What FillLarge leaves, worked out by hand: 65534 + 1200 vertices in texture
// 4, the first quad opening block 2 at index 3 and vertex 65534; 800 vertices
// and 1200 indices in texture 15.
void ExpectLarge( TestToc &toc ) {
    ASSERT_EQ( 2, toc.Parts() );
    tpt_t *a = toc.Part( 0 );
    tpt_t *b = toc.Part( 1 );
    EXPECT_EQ( 4, a->texture_id );
    EXPECT_EQ( 15, b->texture_id );
    // 65534 + 300 * 4 = 66734 vertices and 3 + 300 * 6 = 1803 indices.
    EXPECT_EQ( 66734, TptVertexCount( a ) );
    EXPECT_EQ( 3 + 1800, TptIndexCount( a ) );
    EXPECT_EQ( std::vector<int32_t>{ 3 }, Int32s( &a->block_first_indices ) );
    EXPECT_EQ( std::vector<int32_t>{ 65534 }, Int32s( &a->block_base_vertices ) );
    // Quad 299 of texture 4: vertices 65534 + 1196 ..., indices from 1196.
    EXPECT_EQ( ( std::vector<float>{ 299, 2, 1, 0.5f, 0.5f, 0.5f, 1, 0.25f, 0.75f } ), VertexFloats( a, 66730 ) );
    // Indices 1196 and up are relative to the block's base 65534: 1196 = 299 * 4.
    EXPECT_EQ( ( std::vector<int32_t>{ 1196, 1197, 1198, 1196, 1198, 1199 } ), Indices( a, 3 + 1794 ) );
    EXPECT_EQ( 800, TptVertexCount( b ) );
    EXPECT_EQ( 1200, TptIndexCount( b ) );
    EXPECT_EQ( 0, b->block_first_indices.nb_elements );
    // Vertex 798 is the third corner (x + 1, y) = (200, 100) of quad 199, with UV (0.5, 0.125).
    EXPECT_EQ( ( std::vector<float>{ 200, 100, 1, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.125f } ), VertexFloats( b, 798 ) );
    // This part has no block, so its indices count from the part's first vertex: 199 * 4 = 796.
    EXPECT_EQ( ( std::vector<int32_t>{ 796, 797, 798, 796, 798, 799 } ), Indices( b, 1194 ) );
}

TEST_F( TocTest, EmptyingSetsThePartsAsideWithTheirStorage ) {
    const uint64_t live_at_start = LiveBytes();
    TestToc toc;
    FillLarge( toc );
    const void *storage = toc.toc.tpts.elements;
    const int32_t capacity = toc.toc.tpts.nb_elements_max;
    const void *first_vertices = toc.Part( 0 )->vertices.elements;
    const uint64_t live_before = LiveBytes();
    // The parts move to spare_tpts and keep their arrays, so nothing is freed or allocated.
    GalTocEmpty( &toc );
    EXPECT_EQ( 0, toc.Parts() );
    EXPECT_EQ( -1, toc.toc.current_texture_tpt_idx );
    EXPECT_EQ( 0, toc.toc.valid_toc );
    EXPECT_EQ( storage, toc.toc.tpts.elements ) << "the part array's storage is kept";
    EXPECT_EQ( capacity, toc.toc.tpts.nb_elements_max );
    EXPECT_EQ( live_before, LiveBytes() ) << "emptying neither frees nor allocates";
    EXPECT_EQ( 2, toc.toc.spare_tpts.nb_elements );
    // Memory size is the struct plus every tracked byte the container holds, spare parts included.
    EXPECT_EQ( (uint64_t)toc_tMemorySize( &toc ), sizeof( toc_t ) + ( LiveBytes() - live_at_start ) )
        << "the spare parts' storage is counted";
    // The first part of the refill writes into the first part's old storage.
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 8 ) );
    ASSERT_EQ( 1, toc.Parts() );
    EXPECT_EQ( 8, toc.Part( 0 )->texture_id );
    EXPECT_EQ( 0, TptVertexCount( toc.Part( 0 ) ) );
    EXPECT_EQ( 0, TptIndexCount( toc.Part( 0 ) ) );
    // The refill's first part takes the first old part's vertex storage, so it writes where the
    // old texture-4 part did.
    EXPECT_EQ( first_vertices, toc.Part( 0 )->vertices.elements );
    EXPECT_EQ( 4, toc.Part( 0 )->vertices.element_size );
    EXPECT_EQ( 2, toc.Part( 0 )->indices.element_size );
}

TEST_F( TocTest, ARefilledContainerHoldsExactlyTheNewGeometry ) {
    // Large, emptied, small, emptied, large again: each fill shows only its
    // own parts, counts, blocks, vertices and indices, whether the small one
    // comes from the emitters or from a merge (as the mega sets are built).
    struct case_t {
        const char *fault;
        bool by_merge;
    };
    const case_t cases[] = {
        { "refilled by the emitters", false },
        { "refilled by a merge", true },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        const uint64_t live_at_start = LiveBytes();
        {
            TestToc toc;
            FillLarge( toc );
            ExpectLarge( toc );
            GalTocEmpty( &toc );
            const uint64_t live_emptied = LiveBytes();
            // The merge path builds a separate source container, and that source allocates. This
            // is why the kept-storage check below covers only the emitter path.
            if ( c.by_merge ) {
                // Texture 15, one quad at (7, 9) then a triangle's indices
                // and a fifth vertex, moved by (10, 20, 30).
                TestToc source;
                ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &source, 15 ) );
                AddMarkedQuad( &source, 7.0f, 9.0f );
                const gal_vertex_t fifth = { { 1, 2, 3 }, { 1, 1, 1, 1 }, { 0, 0 } };
                const int32_t corners[ 3 ] = { 0, 1, 2 };
                // The indices come before their vertex. With 1 vertex announced they fit in the
                // block and are shifted by the 4 quad vertices, becoming 4, 5, 6.
                ASSERT_EQ( SUCCESS, GalAddIndexArray( &source, corners, 3, 1 ) );
                ASSERT_EQ( SUCCESS, GalAddVertex( &source, &fifth ) );
                source.toc.valid_toc = 1;
                // The offset moves the source's fifth vertex (1, 2, 3) to (11, 22, 33), the same
                // as the emitter path's fifth vertex.
                ASSERT_EQ( SUCCESS, GalMergeToc( &toc, &source, 10, 20, 30 ) );
            } else {
                ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 15 ) );
                AddMarkedQuad( &toc, 7.0f, 9.0f );
                const gal_vertex_t fifth = { { 11, 22, 33 }, { 1, 1, 1, 1 }, { 0, 0 } };
                const int32_t corners[ 3 ] = { 0, 1, 2 };
                ASSERT_EQ( SUCCESS, GalAddIndexArray( &toc, corners, 3, 1 ) );
                ASSERT_EQ( SUCCESS, GalAddVertex( &toc, &fifth ) );
            }
            if ( !c.by_merge ) {
                EXPECT_EQ( live_emptied, LiveBytes() ) << "the small fill lives in the kept storage";
            }
            ASSERT_EQ( 1, toc.Parts() );
            const tpt_t *part = toc.Part( 0 );
            EXPECT_EQ( 15, part->texture_id );
            EXPECT_EQ( 5, TptVertexCount( part ) );
            // 5 vertices of 9 floats each.
            EXPECT_EQ( 45, part->vertices.nb_elements );
            EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2, 0, 2, 3, 4, 5, 6 } ), Indices( part ) );
            EXPECT_EQ( 0, part->block_first_indices.nb_elements ) << "no block left over from the large fill";
            EXPECT_EQ( 0, part->block_base_vertices.nb_elements );
            const float dx = c.by_merge ? 10.0f : 0.0f, dy = c.by_merge ? 20.0f : 0.0f,
                        dz = c.by_merge ? 30.0f : 0.0f;
            const std::vector<std::vector<float>> expected = {
                { 7 + dx, 11 + dy, 1 + dz, 0.5f, 0.5f, 0.5f, 1, 0.25f, 0.75f },
                { 8 + dx, 11 + dy, 1 + dz, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.75f },
                { 8 + dx, 9 + dy, 1 + dz, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.125f },
                { 7 + dx, 9 + dy, 1 + dz, 0.5f, 0.5f, 0.5f, 1, 0.25f, 0.125f },
                { 11, 22, 33, 1, 1, 1, 1, 0, 0 },
            };
            for ( int32_t v = 0; v < 5; v++ ) {
                EXPECT_EQ( expected[ v ], VertexFloats( part, v ) ) << "vertex " << v;
            }
            // Refilling the large form after a small one must rebuild the block lists from nothing
            // and match ExpectLarge.
            GalTocEmpty( &toc );
            FillLarge( toc );
            ExpectLarge( toc );
            EXPECT_EQ( (uint64_t)toc_tMemorySize( &toc ), sizeof( toc_t ) + ( LiveBytes() - live_at_start ) );
        }
        // With the container destroyed, the thread's tracked bytes return to their starting value.
        EXPECT_EQ( live_at_start, LiveBytes() ) << "destroying gives everything back";
    }
}

TEST_F( TocTest, ManyRefillsLeaveNothingBehindTheContainer ) {
    // Refills of changing textures and sizes, some parts growing and some
    // made anew; destroying the container frees every part and spare (the
    // tracked count here, the leak checker for the rest).
    const uint64_t live_at_start = LiveBytes();
    {
        TestToc toc;
        for ( int32_t round = 0; round < 40; round++ ) {
            GalTocEmpty( &toc );
            // 1 to 5 parts per round. The textures (round + p) % 7 differ within a round because p
            // stays below 7.
            const int32_t parts = 1 + round % 5;
            for ( int32_t p = 0; p < parts; p++ ) {
                ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, ( round + p ) % 7 ) );
                // 1 to 90 quads per part. Round 3, part 1: (111 + 11) % 90 = 32, so 33 quads.
                for ( int32_t q = 0; q < 1 + ( round * 37 + p * 11 ) % 90; q++ ) {
                    AddMarkedQuad( &toc, (float)q, (float)p );
                }
            }
            ASSERT_EQ( parts, toc.Parts() );
            // The spare array's capacity can hold every part, whether live or set aside.
            ASSERT_LE( toc.toc.tpts.nb_elements + toc.toc.spare_tpts.nb_elements, toc.toc.spare_tpts.nb_elements_max );
        }
        EXPECT_EQ( (uint64_t)toc_tMemorySize( &toc ), sizeof( toc_t ) + ( LiveBytes() - live_at_start ) );
    }
    EXPECT_EQ( live_at_start, LiveBytes() );
}

TEST_F( TocTest, AnArrayPastTheBoundIsGivenBackAtTheEmptying ) {
    struct case_t {
        const char *fault;
        int32_t floats;  // capacity of the part's vertex array
        bool kept;
    };
    const case_t cases[] = {
        { "exactly the bound (64 MiB) is kept", 16 * 1024 * 1024, true },
        { "one float past the bound is given back", 16 * 1024 * 1024 + 1, false },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        TestToc toc;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 3 ) );
        // Gives the part's vertex array a capacity of c.floats before the quad is added.
        ASSERT_EQ( SUCCESS, MArraySetSize( &toc.Part( 0 )->vertices, c.floats ) );
        AddMarkedQuad( &toc, 0.0f, 0.0f );
        const uint64_t live_before = LiveBytes();
        GalTocEmpty( &toc );
        ASSERT_EQ( 1, toc.toc.spare_tpts.nb_elements );
        const tpt_t *spare = &MARRAY_AT( &toc.toc.spare_tpts, tpt_t, 0 );
        // A kept array keeps its capacity. One given back has capacity 0.
        EXPECT_EQ( c.kept ? c.floats : 0, spare->vertices.nb_elements_max );
        // Given back means c.floats * 4 bytes freed: 16777217 * 4 = 67108868.
        EXPECT_EQ( c.kept ? 0u : (uint64_t)c.floats * 4u, live_before - LiveBytes() );
        // Given back or not, the refill works.
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 3 ) );
        AddMarkedQuad( &toc, 0.0f, 0.0f );
        // A given-back array grows again from 0, so the refill still holds its 4 vertices.
        EXPECT_EQ( 4, TptVertexCount( toc.Part( 0 ) ) );
    }
}

// --- Quads in one go ---------------------------------------------------------------------

TEST_F( TocTest, AQuadInOneGoEqualsItsFourVertices ) {
    // Each quad is appended once in one go and once as index group plus four
    // vertices, after the same vertices already in the part; both parts must
    // be equal, and both hold the indices and blocks worked out here.
    struct case_t {
        const char *fault;
        int32_t vertices_before;
        gal_vertex_t corners[ 4 ];
        std::vector<int32_t> indices;  // the quad's six
        std::vector<int32_t> first_indices;
        std::vector<int32_t> base_vertices;
    };
    const case_t cases[] = {
        { "the first quad of a part counts from 0",
          0,
          { { { 0, 0, 0 }, { 1, 0, 0, 1 }, { 0, 1 } },
            { { 1, 0, 0 }, { 0, 1, 0, 1 }, { 1, 1 } },
            { { 1, 1, 0 }, { 0, 0, 1, 1 }, { 1, 0 } },
            { { 0, 1, 0 }, { 1, 1, 1, 0.5f }, { 0, 0 } } },
          { 0, 1, 2, 0, 2, 3 }, {}, {} },
        { "after 5 vertices it counts from 5",
          5,
          { { { -1.5f, 2, 3 }, { 0.25f, 0.5f, 0.75f, 1 }, { 0.125f, 0.875f } },
            { { 4, 5, 6 }, { 0, 0, 0, 0 }, { 2, 3 } },
            { { 7, 8, 9 }, { 1, 1, 1, 1 }, { -1, -2 } },
            { { 10, 11, 12 }, { 0.5f, 0.5f, 0.5f, 0.5f }, { 4, 5 } } },
          { 5, 6, 7, 5, 7, 8 }, {}, {} },
        { "at 65532 it fills the block exactly",
          65532,
          { { { 1, 2, 3 }, { 1, 1, 1, 1 }, { 0, 0 } },
            { { 4, 5, 6 }, { 1, 1, 1, 1 }, { 1, 0 } },
            { { 7, 8, 9 }, { 1, 1, 1, 1 }, { 1, 1 } },
            { { 10, 11, 12 }, { 1, 1, 1, 1 }, { 0, 1 } } },
          { 65532, 65533, 65534, 65532, 65534, 65535 }, {}, {} },
        { "at 65533 it opens a block at the counts",
          65533,
          { { { 1, 2, 3 }, { 1, 1, 1, 1 }, { 0, 0 } },
            { { 4, 5, 6 }, { 1, 1, 1, 1 }, { 1, 0 } },
            { { 7, 8, 9 }, { 1, 1, 1, 1 }, { 1, 1 } },
            { { 10, 11, 12 }, { 1, 1, 1, 1 }, { 0, 1 } } },
          { 0, 1, 2, 0, 2, 3 }, { 3 }, { 65533 } },
    };
    const int32_t quad[ 6 ] = { 0, 1, 2, 0, 2, 3 };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        TestToc one_go, by_vertices;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &one_go, 1 ) );
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &by_vertices, 1 ) );
        TestTptFill( one_go.Part( 0 ), c.vertices_before, 3 );
        TestTptFill( by_vertices.Part( 0 ), c.vertices_before, 3 );
        // The one-go append and the index group with four GalAddVertex calls must agree in every
        // field of the part, blocks included.
        ASSERT_EQ( SUCCESS, GalTocAppendQuad( &one_go, c.corners ) );
        ASSERT_EQ( SUCCESS, GalAddIndexArray( &by_vertices, quad, 6, 4 ) );
        for ( const gal_vertex_t &corner : c.corners ) {
            ASSERT_EQ( SUCCESS, GalAddVertex( &by_vertices, &corner ) );
        }
        EXPECT_TRUE( tpt_tIsEqual( one_go.Part( 0 ), by_vertices.Part( 0 ) ) );
        const tpt_t *part = one_go.Part( 0 );
        EXPECT_EQ( c.vertices_before + 4, TptVertexCount( part ) );
        EXPECT_EQ( c.indices, Indices( part, 3 ) );
        EXPECT_EQ( c.first_indices, Int32s( &part->block_first_indices ) );
        EXPECT_EQ( c.base_vertices, Int32s( &part->block_base_vertices ) );
        for ( int32_t v = 0; v < 4; v++ ) {
            // The corners are compared byte for byte, so even alpha 0 and negative UVs must come
            // through unchanged.
            EXPECT_EQ( 0, memcmp( &c.corners[ v ], TptVertex( part, c.vertices_before + v ), sizeof( gal_vertex_t ) ) )
                << "corner " << v;
        }
    }
}

// --- Type operations and the stored form -----------------------------------------------

// Two parts, the second with two blocks, and every scalar set.
void BuildSample( TestToc &toc ) {
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 11 ) );
    // The inside cube gives part 0 its 24 vertices and 36 indices.
    ASSERT_EQ( SUCCESS, GalAddInsideCube( &toc, -1, 1, -1, 1, -1, 1, 0.5f, 0.25f ) );
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 12 ) );
    // 65534 filler vertices and 3 indices make the next quad open a block at index 3 and vertex
    // 65534.
    TestTptFill( toc.Part( 1 ), 65534, 3 );
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0, 1, 2, 2, 0, 1, 1.0f, 1.0f, 0, 1, 0, 1 ) );
    // Every scalar is set by hand to a distinct value, so the stored form and the comparator see
    // each one.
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
    // Each of the first part's two block lists is written as count 0 and element size 4.
    for ( int32_t i = 0; i < 2; i++ ) {
        PutInt32( head, 0 );
        PutInt32( head, 4 );
    }
    // The vertex array follows: 24 * 9 = 216 floats, with element size 4.
    PutInt32( head, 24 * 9 );
    PutInt32( head, 4 );
    ASSERT_GE( b.size(), head.size() );
    EXPECT_EQ( head, std::vector<uint8_t>( b.begin(), b.begin() + (long)head.size() ) );
    std::vector<uint8_t> tail;
    for ( int32_t v : { 3, 4, 5, 0, 1, 432, 36, 1 } ) {
        PutInt32( tail, v );
    }
    // The last 32 bytes are the eight scalars as int32 values.
    EXPECT_EQ( tail, std::vector<uint8_t>( b.end() - 32, b.end() ) );

    TestToc back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, toc_tDeserialize( &back, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // The cursor ends exactly at the end of the bytes: the reader consumes all it wrote, and no
    // more.
    EXPECT_EQ( bytes.array.nb_elements, cursor );
    EXPECT_TRUE( toc_tIsEqual( &source, &back ) );

    // A copy is equal, and its memory size is exactly what it took.
    const thread_descriptor_t &d = thread_descriptors[ MThreadGetId() ];
    const uint64_t live_before = d.allocated_bytes - d.released_bytes;
    {
        TestToc copy;
        ASSERT_EQ( SUCCESS, toc_tCopy( &copy, &source ) );
        EXPECT_TRUE( toc_tIsEqual( &source, &copy ) );
        // The copy's tracked allocations plus the struct equal its reported memory size.
        EXPECT_EQ( (uint64_t)toc_tMemorySize( &copy ),
                   sizeof( toc_t ) + ( d.allocated_bytes - d.released_bytes - live_before ) );
        // A copy is deep: changing it leaves the source alone.
        MARRAY_AT( &copy.Part( 0 )->vertices, float, 0 ) = 99.0f;
        EXPECT_FALSE( toc_tIsEqual( &source, &copy ) );
        // The source's first cube vertex keeps x -1, so the copy's arrays are its own.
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
        // Bad input must still return SUCCESS; it is reported only through valid.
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
    // The vertex header comes after the part count and size (8 bytes), the id (4) and two empty
    // block lists (8 each): 8 + 4 + 16 = 28.
    const size_t vertices_header = first_part + 4 + 16;
    // 28 + 8 + 216 * 4 = 900 is where the index header starts.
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
    // Every length through byte 199, sparse lengths in the middle, and each of the last 40
    // lengths, which cover the 32 bytes of scalars.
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
        // Index 23, the last of 24 vertices, is accepted; 24 is refused.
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
            // The indices step by 7 modulo the vertex count; with 10 vertices they run 0, 7, 4, 1,
            // and so on.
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
    // b's part opens a block at the destination's counts, 15 indices and 10 vertices, so b's
    // indices stay as b stored them.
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
    // The first entry, 150 and 100, is the block opened at the destination's counts. The source's
    // own block (30, 20) is shifted by them to 180 and 120.
    EXPECT_EQ( ( std::vector<int32_t>{ 150, 180 } ), Int32s( &part->block_first_indices ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 100, 120 } ), Int32s( &part->block_base_vertices ) );
    // 100 + 40: the merge appends to the existing part.
    EXPECT_EQ( 140, TptVertexCount( part ) ) << "the destination is not emptied first";
}

TEST_F( TocTest, MergedPositionsMoveByTheOffsetAlone ) {
    Source source( 3, 2, 3 );
    Source empty( 9, 1, 0 );
    // A part with no vertices left; its merge below must add no part.
    MArrayEmpty( &empty.toc.Part( 0 )->vertices );
    TestToc target;
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &target, 1 ) );  // another texture already there
    ASSERT_EQ( SUCCESS, GalMergeToc( &target, &empty.toc.toc, 5, 6, 7 ) );
    EXPECT_EQ( 1, target.Parts() ) << "a part without vertices creates none";
    ASSERT_EQ( SUCCESS, GalMergeToc( &target, &source.toc.toc, 16, -32, 48 ) );
    ASSERT_EQ( 2, target.Parts() );
    const tpt_t *part = target.Part( 1 );
    EXPECT_EQ( 3, part->texture_id );
    // The destination part is new and empty, so the merged vertices start at 0 and no block is
    // needed.
    EXPECT_TRUE( part->block_first_indices.nb_elements == 0 ) << "the first merge into a part lists no block";
    for ( int32_t v = 0; v < 2; v++ ) {
        const gal_vertex_t *vertex = TptVertex( part, v );
        EXPECT_EQ( (float)v + 16.0f, vertex->position.x );
        // The offset is added to the position alone: y 10 - 32 = -22, z 20 + 48 = 68. Colour and
        // UV stay as stored.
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
    // With the threadsafe style, gtest runs each death test in a fresh copy of the test binary
    // rather than a bare fork of this process.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    const int32_t triangle[ 3 ] = { 0, 1, 2 };
    // No texture was chosen, so there is no current part to add indices to.
    EXPECT_DEATH(
        {
            TestToc toc;
            GalAddIndexArray( &toc, triangle, 3, 3 );
        },
        "toc->current_texture_tpt_idx >= 0" );
    // The part already holds 65537 vertices, one more than a block can hold.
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
    // A source that owns GPU objects cannot be merged.
    EXPECT_DEATH(
        {
            Source source( 1, 3, 3 );
            source.toc.toc.has_gpu_resources = 1;
            TestToc target;
            GalMergeToc( &target, &source.toc.toc, 0, 0, 0 );
        },
        "! source_toc->has_gpu_resources" );
    // The flag is set by hand here, so even an allocation without GPU objects dies on it.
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
    // Release resets the validity, the committed counts and the current part even though the
    // container has no GPU objects.
    GalTocReleaseResources( &toc );
    EXPECT_EQ( 0, toc.toc.valid_toc );
    EXPECT_EQ( 0, toc.toc.committed_vertex_bytes );
    EXPECT_EQ( 0, toc.toc.committed_index_bytes );
    EXPECT_EQ( -1, toc.toc.current_texture_tpt_idx );
    // The cube's 24 vertices are still there; only the destructor frees parts.
    EXPECT_EQ( 24, TptVertexCount( toc.Part( 0 ) ) ) << "the parts stay until the destructor";
}

// --- The layer's matrices ----------------------------------------------------------------

uint32_t Bits( float f ) {
    // memcpy reads the float's bits as an integer, so an exact bit pattern can be compared.
    uint32_t u;
    memcpy( &u, &f, 4 );
    return u;
}

TEST_F( TocTest, TheMatricesFollowTheResolutionAndFieldOfView ) {
    GalInit();
    EXPECT_EQ( 0, GalSingleton.initialized );
    const float sky[ 16 ] = { 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1 };
    // Four RGBA colours, 16 floats, compared as raw bytes.
    EXPECT_EQ( 0, memcmp( sky, GalSingleton.sky_colors, sizeof( sky ) ) ) << "black, red, green, blue";
    GalMatricesReset();
    EXPECT_EQ( 0xBF80019Au, Bits( GalSingleton.projection_matrix[ 10 ] ) );
    EXPECT_EQ( -1.0f, GalSingleton.projection_matrix[ 11 ] );
    EXPECT_EQ( 0xBE4CCE15u, Bits( GalSingleton.projection_matrix[ 14 ] ) );
    // After the reset, raster elements 10, 12 and 13 are -1 and element 15 is 1.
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
        // Off-diagonal element 1 stays 0 whatever the resolution.
        EXPECT_EQ( 0.0f, GalSingleton.projection_matrix[ 1 ] );
    }
}

}  // namespace
