// Chunk ids, position normalisation, dumps and the world's level sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "cs_mstream.h"
#include "cs_ucid.h"
#include "test_support.h"

namespace {

// Each case gives a start chunk and offset, and the chunk and offset expected once every axis of
// the offset is brought into [0, 16) by whole 16-unit steps.
TEST( ConstrainLocalX, Cases ) {
    struct case_t {
        const char *fault;
        ucid_t ucid;
        vec3_t offset;
        ucid_t expected_ucid;
        vec3_t expected_offset;
    };
    // For the first case, x at -0.5 moves one chunk back, to -1, and keeps 15.5, while z at 17
    // moves one chunk forward and keeps 1.
    const case_t cases[] = {
        { "negative x and large z carry into both neighbours", { 0, 0, 0, 0 }, { -0.5f, 3.0f, 17.0f }, { -1, 0, 1, 0 }, { 15.5f, 3.0f, 1.0f } },
        { "exactly 16 belongs to the next chunk", { 4, 4, 4, 0 }, { 16.0f, 0.0f, 0.0f }, { 5, 4, 4, 0 }, { 0.0f, 0.0f, 0.0f } },
        { "exactly -16 is the start of the previous chunk", { 4, 4, 4, 0 }, { -16.0f, 0.0f, 0.0f }, { 3, 4, 4, 0 }, { 0.0f, 0.0f, 0.0f } },
        { "tiny negative folds to 0 of the same chunk, never 16", { 2, 0, 0, 0 }, { -1e-9f, 5.0f, 5.0f }, { 2, 0, 0, 0 }, { 0.0f, 5.0f, 5.0f } },
        { "point inside stays exactly", { -3, 7, 9, 0 }, { 0.125f, 15.999f, 8.0f }, { -3, 7, 9, 0 }, { 0.125f, 15.999f, 8.0f } },
        { "several chunks at once", { 0, 0, 0, 0 }, { 35.25f, -33.0f, 48.0f }, { 2, -3, 3, 0 }, { 3.25f, 15.0f, 0.0f } },
        { "y carries like the other axes", { 0, 10, 0, 0 }, { 1.0f, -0.25f, 1.0f }, { 0, 9, 0, 0 }, { 1.0f, 15.75f, 1.0f } },
        { "negative chunk ids carry correctly", { -5, -5, -5, 0 }, { -17.0f, 31.5f, -32.0f }, { -7, -4, -7, 0 }, { 15.0f, 15.5f, 0.0f } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        ucid_t ucid = c.ucid;
        vec3_t offset = c.offset;
        // The ucid and offset are updated in place, so both start as copies of the case's values.
        ConstrainLocalX( &ucid, &offset );
        EXPECT_TRUE( UcidIsEqual( &ucid, &c.expected_ucid ) )
            << ucid.cx << "." << ucid.cy << "." << ucid.cz << "." << ucid.m;
        // Exact float equality holds because each expected offset is exactly representable: for
        // example, 35.25 minus two chunks of 16 is 3.25.
        EXPECT_EQ( offset.x, c.expected_offset.x );
        EXPECT_EQ( offset.y, c.expected_offset.y );
        EXPECT_EQ( offset.z, c.expected_offset.z );
        // This range check is what the tiny-negative case guards: in float arithmetic -1e-9f plus
        // 16 rounds to exactly 16, so a plain wrap would land outside the range.
        for ( float p : { offset.x, offset.y, offset.z } ) {
            EXPECT_GE( p, 0.0f );
            EXPECT_LT( p, 16.0f );
        }
    }
}

TEST( ConstrainLocalX, BrokenPositionsStayDefined ) {
    // No value may make the conversion undefined; the sanitiser checks that.
    ucid_t ucid = { 0, 0, 0, 0 };
    // Both 3e38 and -3e38 lie far beyond any chunk count, and NaN compares false with every bound.
    vec3_t offset = { 3e38f, -3e38f, std::numeric_limits<float>::quiet_NaN() };
    ConstrainLocalX( &ucid, &offset );
    EXPECT_EQ( ucid.m, 0 );
    // A NaN offset takes no step on its axis, and the NaN is left in place for the check below.
    EXPECT_EQ( ucid.cz, 0 ) << "a NaN offset moves no chunk";
    EXPECT_TRUE( std::isnan( offset.z ) );
}

// Each case gives an offset and the whole-chunk step per axis it should yield, written into a
// vec3i instead of moved into a ucid.
TEST( ConstrainLocalXToVec3i, Cases ) {
    struct case_t {
        const char *fault;
        vec3_t offset;
        vec3i_t expected_step;
        vec3_t expected_offset;
    };
    const case_t cases[] = {
        { "two chunks forward", { 35.25f, 1.0f, 2.0f }, { 2, 0, 0 }, { 3.25f, 1.0f, 2.0f } },
        { "one chunk back on each axis", { -0.5f, -16.0f, -1.0f }, { -1, -1, -1 }, { 15.5f, 0.0f, 15.0f } },
        { "inside: no step", { 0.0f, 8.0f, 15.5f }, { 0, 0, 0 }, { 0.0f, 8.0f, 15.5f } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        vec3i_t step = { 99, -99, 12345 };  // whatever it held before
        vec3_t offset = c.offset;
        ConstrainLocalXToVec3i( &step, &offset );
        // The step fields are overwritten, not added to: in the inside case they must read 0 where
        // they held 99, -99 and 12345.
        EXPECT_EQ( step.x, c.expected_step.x );
        EXPECT_EQ( step.y, c.expected_step.y );
        EXPECT_EQ( step.z, c.expected_step.z );
        EXPECT_EQ( offset.x, c.expected_offset.x );
        EXPECT_EQ( offset.y, c.expected_offset.y );
        EXPECT_EQ( offset.z, c.expected_offset.z );
    }
}

TEST( UcidIsEqual, Cases ) {
    const ucid_t base = { 1, 2, 3, 0 };
    struct case_t {
        const char *fault;
        ucid_t other;
        bool equal;
    };
    const case_t cases[] = {
        { "same id", { 1, 2, 3, 0 }, true },
        { "x differs", { 9, 2, 3, 0 }, false },
        { "y differs", { 1, 9, 3, 0 }, false },
        { "z differs", { 1, 2, 9, 0 }, false },
        { "only the level differs", { 1, 2, 3, 1 }, false },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        EXPECT_EQ( UcidIsEqual( &base, &c.other ), c.equal );
        // Both argument orders are checked, so the comparison must not depend on which id is
        // passed first.
        EXPECT_EQ( UcidIsEqual( &c.other, &base ), c.equal );
    }
}

TEST( UcidSub, DifferenceInChunksOfTheCommonLevel ) {
    struct case_t {
        const char *fault;
        ucid_t a;
        ucid_t b;
        vec3i_t expected;
    };
    // The result is a - b per axis: 5 - 1 = 4 and -2 - 4 = -6. In the wide case, 32000 - (-32000)
    // = 64000 lies outside 16 bits, so it must be computed in 32 bits.
    const case_t cases[] = {
        { "mixed signs", { 5, -2, 7, 3 }, { 1, 4, 7, 3 }, { 4, -6, 0 } },
        { "no 16-bit wrap on wide differences", { 32000, -32000, 0, 0 }, { -32000, 32000, 0, 0 }, { 64000, -64000, 0 } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        vec3i_t out;
        UcidSub( &out, &c.a, &c.b );
        EXPECT_EQ( out.x, c.expected.x );
        EXPECT_EQ( out.y, c.expected.y );
        EXPECT_EQ( out.z, c.expected.z );
    }
}

TEST( LocalIxToGlobalIx, BlockIndicesOfNegativeChunks ) {
    ucid_t ucid = { -1, 2, 0, 0 };
    int32_t gx = 0;
    int32_t gy = 0;
    int32_t gz = 0;
    // A global index is the chunk times 16 plus the local index: -1 * 16 + 15 = -1, 2 * 16 + 0 =
    // 32 and 0 * 16 + 3 = 3.
    LocalIxToGlobalIx( &ucid, 15, 0, 3, &gx, &gy, &gz );
    EXPECT_EQ( gx, -1 );
    EXPECT_EQ( gy, 32 );
    EXPECT_EQ( gz, 3 );
}

TEST( UcidDeathTest, LevelPreconditionsAreFatal ) {
    TestCoreUp();
    ucid_t level1 = { 0, 0, 0, 1 };
    ucid_t level0 = { 0, 0, 0, 0 };
    vec3_t offset = { 1.0f, 1.0f, 1.0f };
    vec3i_t out;
    int32_t g;
    // The first two calls accept only level-0 ids, and UcidSub needs both ids on the same level;
    // each dying call's output must contain the quoted condition.
    EXPECT_DEATH( ConstrainLocalX( &level1, &offset ), "ucid->m == 0" );
    EXPECT_DEATH( LocalIxToGlobalIx( &level1, 0, 0, 0, &g, &g, &g ), "ucid->m == 0" );
    EXPECT_DEATH( UcidSub( &out, &level0, &level1 ), "ucid1->m == ucid2->m" );
}

struct Sink {
    std::string text;
};

// This is the stream's flush callback: it appends exactly text->len bytes of the flushed text to
// the Sink behind the context pointer and returns 0.
int32_t SinkFlush( void *context, const MString *text ) {
    static_cast<Sink *>( context )->text.append( MStringText( text ), (size_t)text->len );
    return 0;
}

TEST( UcidDump, StreamDumpIndentsAndEndsWithoutNewline ) {
    TestCoreUp();
    struct case_t {
        const char *fault;
        ucid_t ucid;
        int32_t indentation;
        const char *expected;
    };
    const case_t cases[] = {
        { "indentation of two blanks", { -1, 0, 12, 0 }, 2, "  -1.0.12.0" },
        { "no indentation writes no blank", { 3, -4, 5, 6 }, 0, "3.-4.5.6" },
        { "extreme values", { -32768, 32767, 0, 6 }, 1, " -32768.32767.0.6" },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        MStream stream;
        MStreamInit( &stream );
        Sink sink;
        ASSERT_EQ( MStreamOpenFlushFunction( &stream, SinkFlush, &sink ), SUCCESS );
        MString error;
        MStringInit( &error );
        // The dump writes the indentation as blanks, then cx.cy.cz.m with no newline, and must
        // leave the error string empty.
        EXPECT_EQ( ucid_tDumpMStream( &c.ucid, c.indentation, &stream, &error ), SUCCESS );
        ASSERT_EQ( MStreamClose( &stream, nullptr ), SUCCESS );
        // The sink's text is compared only after MStreamClose has returned.
        EXPECT_EQ( sink.text, c.expected );
        EXPECT_TRUE( MStringIsEmpty( &error ) );
        MStringDestroy( &error );
        MStreamDestroy( &stream );
    }
}

TEST( UcidDump, StringDumpAppends ) {
    TestCoreUp();
    MString text;
    MStringInit( &text );
    ASSERT_EQ( MStringCopyChars( &text, "chunk " ), SUCCESS );
    ucid_t ucid = { -1, 0, 12, 0 };
    // The dump is appended after the existing "chunk " rather than replacing it.
    ucid_tDumpMString( &ucid, &text );
    EXPECT_STREQ( MStringText( &text ), "chunk -1.0.12.0" );
    MStringDestroy( &text );
}

TEST( WorldStructureComputeTopLevelSizes, Cases ) {
    struct case_t {
        const char *fault;
        int32_t x, y, z, levels;
        int32_t top_x, top_y, top_z;
    };
    const case_t cases[] = {
        { "the game's world: 256 x 64 x 256 over 6 levels", 256, 64, 256, 6, 4, 1, 4 },
        { "odd sizes round up at each halving (5, 3, 2, 1)", 5, 5, 5, 3, 1, 1, 1 },
        { "no levels keeps the input", 7, 3, 9, 0, 7, 3, 9 },
        { "one level halves rounding up", 7, 4, 1, 1, 4, 2, 1 },
        { "more levels than needed stays at 1", 2, 2, 2, 6, 1, 1, 1 },
    };
    // Each level halves every axis, rounding up: 256 / 2^6 = 4 and 64 / 2^6 = 1. An odd 5 goes to
    // 3, 2 and then 1 over three levels.
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        world_sizes_t sizes = {};
        sizes.nb_chunks_x = c.x;
        sizes.nb_chunks_y = c.y;
        sizes.nb_chunks_z = c.z;
        sizes.nb_levels = c.levels;
        WorldStructureComputeTopLevelSizes( &sizes );
        EXPECT_EQ( sizes.top_x, c.top_x );
        EXPECT_EQ( sizes.top_y, c.top_y );
        EXPECT_EQ( sizes.top_z, c.top_z );
        // The top-level count is the product of the three top sizes, and a chunk is 16 along every
        // axis whatever the inputs.
        EXPECT_EQ( sizes.nb_top, c.top_x * c.top_y * c.top_z );
        EXPECT_EQ( sizes.chunk_size_x, 16 );
        EXPECT_EQ( sizes.chunk_size_y, 16 );
        EXPECT_EQ( sizes.chunk_size_z, 16 );
        EXPECT_EQ( sizes.nb_chunks_x, c.x ) << "inputs are left as they were";
        EXPECT_EQ( sizes.nb_levels, c.levels );
    }
}

TEST( Ucid, IsEightPlainBytes ) {
    // Chunk ids are stored and compared as raw bytes by their owners.
    EXPECT_EQ( sizeof( ucid_t ), 8u );
    // The level m starts at byte 6, after the three chunk coordinates, so a ucid takes up 8 bytes.
    EXPECT_EQ( offsetof( ucid_t, m ), 6u );
}

}  // namespace
