// Standing on the terrain (surface form heights, footprints over column
// chunks and their neighbours) and the block fills of structures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cs_terrain.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_entity_server_model.h"
#include "s_gen_entity_placement.h"
#include "s_main.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

// --- Surface form heights -------------------------------------------------------------

class SurfaceForms : public TestWorld {};

TEST_F( SurfaceForms, TopHeightOfAFormSinksOrRisesAHundredth ) {
    struct Case {
        const char *name;
        int32_t form;
        float fx;
        float fz;
        bool sink;
        float expected;
    } cases[] = {
        { "corners 0 8 8 0 at x 0.5, unrooted: 0.25 + 0.01", 2, 0.5f, 0.0f, false, 0.26f },
        { "the same at another z, rooted: 0.25 - 0.01 (z must not matter)", 2, 0.5f, 0.7f, true, 0.24f },
        { "x interpolation runs from corner 0 to corner 1", 2, 0.25f, 0.0f, false, 0.135f },
        { "a whole block has its top at the floor", 0, 0.3f, 0.9f, false, 0.01f },
        { "a whole block, rooted", 0, 0.3f, 0.9f, true, -0.01f },
        { "form 1 is the half block everywhere", 1, 0.8f, 0.1f, false, 0.51f },
        { "a two-block ramp rises to 2 (corners in sixteenths up to 32)", 14, 0.5f, 0.5f, false, 1.01f },
        { "z interpolation between the x edges (corners 0 0 16 16)", 12, 0.9f, 0.25f, false, 0.26f },
        { "intersection 22 (10 and 12) takes the smaller part", 22, 0.75f, 0.25f, false, 0.26f },
        { "union 26 (10 and 12) takes the larger part", 26, 0.75f, 0.25f, false, 0.76f },
        { "union 18 (6 and 8) at corner (0, 1)", 18, 0.0f, 1.0f, true, 0.99f },
    };
    for ( const Case &c : cases ) {
        EXPECT_FLOAT_EQ( c.expected, BlockFormGetDy( c.form, c.fx, c.fz, c.sink ) ) << c.name;
    }
    // The plain height is the bare interpolation, 0.25, with no hundredth in either direction.
    EXPECT_FLOAT_EQ( 0.25f, BlockFormGetDySimple( 2, 0.5f, 0.3f, false ) ) << "the plain height has no hundredth";
}

TEST_F( SurfaceForms, PlainHeightOfAComplementOrAnOtherFormIsABrokenInvariant ) {
    // Both calls must stop on an assertion whose text contains the given string: rooted form 2
    // fails the is_complement check, form 42 is outside the forms the plain height accepts.
    EXPECT_DEATH( BlockFormGetDySimple( 2, 0.5f, 0.5f, true ), "is_complement" );
    EXPECT_DEATH( BlockFormGetDySimple( 42, 0.5f, 0.5f, false ), "BLOCK_FORM_IS_SURFACE_ONE" );
}

// --- Standing over column chunks ------------------------------------------------------

class Standing : public TestWorld {
  protected:
    // A type whose first variant is rooted (or not), and its model records.
    int32_t FindType( bool rooted ) {
        // The first type in order whose variant 0 has the asked rooted flag and a non-empty
        // rotation-0 outline; 0 means none matched, which the test asserts against.
        for ( int32_t type = ENTITY__TYPE_MIN; type <= ENTITY__TYPE_MAX; type++ ) {
            const bool is_rooted = ( ServerModelsGetSubtype( type, 0 )->flags & ENTITY_FLAG_ROOTED ) != 0;
            if ( is_rooted == rooted && MArraySize( &MARRAY_AT( &ServerModelsGetServerSubtype( type, 0 )->bases,
                                                                MArray, 0 ) ) > 0 ) {
                return type;
            }
        }
        return 0;
    }
    // The smallest x of the type's footprint outline, unturned.
    float FootprintMinX( int32_t type ) {
        // Outline 0 is the unturned one; an empty outline would return 1e9.
        const MArray *outline = &MARRAY_AT( &ServerModelsGetServerSubtype( type, 0 )->bases, MArray, 0 );
        float min_x = 1e9f;
        for ( int32_t i = 0; i < MArraySize( outline ); i++ ) {
            min_x = std::min( min_x, MARRAY_AT( outline, model_base_point_t, i ).x );
        }
        return min_x;
    }
};

TEST_F( Standing, APointPastTheEdgeIsReadFromTheNeighbourOrSkippedAtTheWorldsEdge ) {
    NewGame();
    ASSERT_NE( nullptr, UniformColumn( 5, 5, 0, 70, 0 ) );
    Chunk2d *minus_x = UniformColumn( 4, 5, 0, 90, 0 );
    ASSERT_NE( nullptr, minus_x );
    minus_x->column_heights[ 7 * 16 + 15 ] = 95;  // the column next to (0, 7)
    Chunk2d *plus_x = UniformColumn( 6, 5, 0, 60, 2 );
    ASSERT_NE( nullptr, plus_x );
    // The centre column is requested again once both of its neighbours exist; the cases read
    // through its neighbour links.
    Chunk2d *col = UniformColumn( 5, 5, 0, 70, 0 );
    Chunk2d *edge = UniformColumn( 0, 5, 0, 70, 0 );
    Chunk2d *coarse = UniformColumn( 1, 1, 2, 70, 0 );
    ASSERT_NE( nullptr, edge );
    ASSERT_NE( nullptr, coarse );
    struct Case {
        const char *name;
        Chunk2d *col;
        float fx;
        float fz;
        float fy;
        int32_t height;
        float fx_out;
        float fy_out;
    } cases[] = {
        { "inside: the floor, a hundredth above it", col, 3.5f, 7.5f, 0.0f, 70, 0.5f, 0.01f },
        { "0.3 past -x: column 15 of the -x neighbour", col, -0.3f, 7.5f, 0.0f, 95, 0.7f, 0.01f },
        { "past +x: column 0 of the +x neighbour, form 2 at x 0.25", col, 16.25f, 7.5f, 0.0f, 60, 0.25f, 0.135f },
        { "fy adds whole blocks to the height", col, 3.5f, 7.5f, 2.5f, 72, 0.5f, 0.51f },
        { "a coarse level divides the floor by its cell size", coarse, 3.5f, 7.5f, 0.0f, 17, 0.5f, 0.01f },
        { "0.3 past -x at the world's edge: no neighbour", edge, -0.3f, 7.5f, 0.0f, -1, 0.7f, 0.0f },
    };
    for ( const Case &c : cases ) {
        float fx = c.fx;
        float fz = c.fz;
        float fy = c.fy;
        EXPECT_EQ( c.height, GetPositionOnTop2( c.col, &fx, &fz, &fy, false ) ) << c.name;
        EXPECT_FLOAT_EQ( c.fx_out, fx ) << c.name;
        // fy is not defined on -1, so it is checked only when a neighbour answered.
        if ( c.height != -1 ) {
            EXPECT_NEAR( c.fy_out, fy, 1e-5 ) << c.name;
        }
    }
}

TEST_F( Standing, RootedModelsStandOnTheLowestGroundOfTheirFootprintOthersOnTheHighest ) {
    NewGame();
    const int32_t rooted = FindType( true );
    const int32_t unrooted = FindType( false );
    ASSERT_NE( 0, rooted );
    ASSERT_NE( 0, unrooted );
    // The entity stands at x 0.05 of the column chunk: footprint points left
    // of it lie over the -x neighbour, 20 blocks higher.
    Chunk2d *minus_x = UniformColumn( 9, 9, 0, 90, 0 );
    ASSERT_NE( nullptr, minus_x );
    Chunk2d *col = UniformColumn( 10, 9, 0, 70, 0 );
    ASSERT_NE( nullptr, col );
    struct Case {
        const char *name;
        int32_t type;
        int32_t cy;
        float y;
    } cases[] = {
        // Height 69 + 0.99: a hundredth into the ground of block 70.
        { "rooted: the lower ground, sunk", rooted, 4, 5.99f },
        // Height 90 + 0.01.
        { "unrooted: the higher ground, raised", unrooted, 5, 10.01f },
    };
    for ( const Case &c : cases ) {
        // Without a footprint point past x 0 both cases would read only the 70-high column and the
        // rooted and unrooted results could not differ.
        ASSERT_LT( FootprintMinX( c.type ), -0.06f ) << c.name << ": the footprint must reach past x 0";
        // fy is the model's lowest point, so the model's bottom touches the ground.
        const float fy = ServerModelsGetServerSubtype( c.type, 0 )->bounds_upright.min_y;
        float position[ 3 ];
        // Column 0 with fx -0.45 gives x 0.05, column 6 with fz 0.2 gives z 6.7; rooted ground
        // 69.99 is chunk 4 local 5.99, unrooted 90.01 is chunk 5 local 10.01.
        EXPECT_EQ( c.cy, GetPositionOnTop( col, c.type, 0, 0, -0.45f, 6, 0.2f, 0.0f, fy, position ) ) << c.name;
        EXPECT_FLOAT_EQ( 0.05f, position[ 0 ] ) << c.name;
        EXPECT_NEAR( c.y, position[ 1 ], 1e-4 ) << c.name;
        EXPECT_FLOAT_EQ( 6.7f, position[ 2 ] ) << c.name;
    }
}

TEST_F( Standing, TheFirstSpawnStandsOnItsColumnWithTheColumnsOrdered ) {
    NewGame();
    ucid_t ucid;
    float position[ 3 ];
    // 2038 = 127 * 16 + 6, so the spawn lands in chunk 127 at column 6, centred at 6.5.
    ASSERT_EQ( SUCCESS, GetPositionOnTopGlobal( ENTITY_TYPE_HUMAN, 0, 2038, 2038, &ucid, position ) );
    EXPECT_EQ( 127, ucid.cx );
    EXPECT_EQ( 127, ucid.cz );
    EXPECT_EQ( 0, ucid.m );
    EXPECT_FLOAT_EQ( 6.5f, position[ 0 ] ) << "2038 is column 6 of chunk 127";
    EXPECT_FLOAT_EQ( 6.5f, position[ 2 ] );
    const ucid_t column_id = { 127, -1, 127, 0 };
    Chunk2d *col = nullptr;
    ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &column_id, CHUNK_GET_MODE_GET, &col, CHUNK2D_LAYERS_ALL, 0 ) );
    ASSERT_NE( nullptr, col ) << "the column chunk was generated";
    // The human stands on the highest ground under its footprint: at or above
    // the floor of its own column.
    const int32_t floor = (int32_t)( col->column_heights[ 6 * 16 + 6 ] & 0xFFFFu );
    const float height = 16.0f * ucid.cy + position[ 1 ];
    const float ground = height + ServerModelsGetServerSubtype( ENTITY_TYPE_HUMAN, 0 )->bounds_upright.min_y;
    EXPECT_GE( ground, (float)floor + 0.01f );
    // The upper bound of 3 blocks leaves room for the footprint standing on higher ground next to
    // its own column.
    EXPECT_LT( ground, (float)floor + 3.0f );
    // Every neighbour of the column chunk got its maps with it.
    for ( int32_t slot = 0; slot < CHUNK2D_NEIGHBOURHOOD; slot++ ) {
        const Chunk2d *neighbour = ChunkLinkLoad( col->neighbours[ slot ] );
        ASSERT_NE( nullptr, neighbour ) << slot;
        EXPECT_TRUE( Chunk2dGetLayers( neighbour ) & CHUNK2D_LAYER_MAPS ) << slot;
    }
}

// --- The standing test against the catalogue ---------------------------------------

// The standing height of one point as the catalogue gives it, step by step:
// the column by std::floor, its neighbour past an edge, BlockFormGetDy of the
// column's form, the whole blocks by std::floor. -1 past an absent neighbour.
int32_t CatalogueStandingHeight( const Chunk2d *col, float *fx, float *fz, float *fy, bool sink ) {
    // std::floor, not a cast, so negatives go down: -0.3 gives column -1 with x 0.7; -0.0 floors
    // to -0.0, its column is 0 and x stays -0.0.
    int32_t subx = (int32_t)std::floor( *fx );
    *fx -= (float)subx;
    int32_t subz = (int32_t)std::floor( *fz );
    *fz -= (float)subz;
    // Only one chunk of overshoot is handled: coordinates from -16 up to below 32 map onto the 3
    // by 3 neighbours.
    const int32_t dx = subx < 0 ? -1 : ( subx >= 16 ? 1 : 0 );
    const int32_t dz = subz < 0 ? -1 : ( subz >= 16 ? 1 : 0 );
    subx -= 16 * dx;
    subz -= 16 * dz;
    if ( dx != 0 || dz != 0 ) {
        // Neighbours are numbered (dz + 1) * 3 + (dx + 1), slot 4 being the column itself; e.g. dx
        // -1, dz 0 is slot 3.
        col = ChunkLinkLoad( col->neighbours[ ( dz + 1 ) * 3 + ( dx + 1 ) ] );
        if ( col == nullptr ) {
            return -1;
        }
    }
    const int32_t k = subz * 16 + subx;
    // The form's height plus the lift is split into whole blocks and a fraction: form 0 unrooted
    // with fy 2.5 gives 2.51, so 2 blocks and fy 0.51.
    const float h = BlockFormGetDy( col->chosen_forms[ k ], *fx, *fz, sink ) + *fy;
    const float l = std::floor( h );
    *fy = h - l;
    // The floor is shifted by the level, then the whole blocks are added; 70 at m 0 with l 2
    // returns 72.
    return ( (int32_t)( col->column_heights[ k ] & 0xFFFFu ) >> col->ucid.m ) + (int32_t)l;
}

// Comparing bit patterns makes -0.0 differ from 0.0 and catches a difference in the last bit,
// which EXPECT_FLOAT_EQ would let through.
uint32_t Bits( float v ) {
    uint32_t bits;
    std::memcpy( &bits, &v, sizeof( bits ) );
    return bits;
}

// Every surface form, rooted or not, at points inside the column chunk and
// just past its edges (a hair below a whole block, exactly on one, negative
// zero), and at whole and fractional heights: the standing test gives the
// catalogue's height, fractions and block to the bit.
TEST_F( Standing, EveryFormAndPointStandsWhereTheCatalogueSaysToTheBit ) {
    NewGame();
    // The node and its eight neighbours, each its own floor and form.
    for ( int slot = 0; slot < 9; slot++ ) {
        // slot % 3 - 1 and slot / 3 - 1 give dx and dz in the same order as the neighbour slots;
        // slot 0 is (39, 39) with floor 60 and form 2, slot 8 is (41, 41) with floor 84 and form
        // 34.
        if ( slot != 4 ) {
            ASSERT_NE( nullptr, UniformColumn( 40 + slot % 3 - 1, 40 + slot / 3 - 1, 0, 60 + 3 * slot,
                                               (uint8_t)( 2 + 4 * slot ) ) );
        }
    }
    Chunk2d *col = UniformColumn( 40, 40, 0, 70, 0 );
    ASSERT_NE( nullptr, col );
    // -1e-8 floors to -1 and its x rounds to exactly 1.0f; 15.999999 stays in column 15; 16.0 and
    // above cross to the +x or +z neighbour.
    const float coordinates[] = { -0.75f, -1e-8f, -0.0f, 0.0f,  0.3f,  1.0f,      7.5f,
                                  9.99f,  15.5f,  15.999999f, 16.0f, 16.25f, 16.99f };
    // -0.004 takes some heights below a whole block, so l can be one less than the floor of the
    // form's height.
    const float heights[] = { 0.0f, 0.37f, 1.0f, 2.99f, -0.004f };
    int compared = 0;
    for ( int form = 0; form <= 41; form++ ) {
        for ( int k = 0; k < 256; k++ ) {
            col->chosen_forms[ k ] = (uint8_t)form;
            // The floors vary from 70 to 74 across the columns; the high bits set to 75 must be
            // masked off by both sides.
            col->column_heights[ k ] = (uint32_t)( 70 + k % 5 ) | ( 75u << 16 );
        }
        for ( const bool sink : { false, true } ) {
            for ( const float x : coordinates ) {
                for ( const float z : coordinates ) {
                    for ( const float y : heights ) {
                        float fx = x, fz = z, fy = y;
                        float ex = x, ez = z, ey = y;
                        const int32_t expected = CatalogueStandingHeight( col, &ex, &ez, &ey, sink );
                        const int32_t got = GetPositionOnTop2( col, &fx, &fz, &fy, sink );
                        SCOPED_TRACE( "form " + std::to_string( form ) + ( sink ? " rooted" : "" ) + " at (" +
                                      std::to_string( x ) + ", " + std::to_string( y ) + ", " + std::to_string( z ) +
                                      ")" );
                        ASSERT_EQ( expected, got );
                        ASSERT_EQ( Bits( ex ), Bits( fx ) );
                        ASSERT_EQ( Bits( ez ), Bits( fz ) );
                        if ( expected != -1 ) {
                            ASSERT_EQ( Bits( ey ), Bits( fy ) );
                        }
                        compared++;
                    }
                }
            }
        }
    }
    // 42 forms, two rooting modes, 13 by 13 points and 5 heights: 70980 comparisons, proving no
    // loop was cut short.
    EXPECT_EQ( 42 * 2 * 13 * 13 * 5, compared );
}

// Every type and variant at every snapped turn (and turns outside 0 to 360),
// at columns across a generated column chunk whose footprints reach into its
// neighbours: the entity stands where the catalogue's heights put it, the
// best point of its footprint found as a plain walk over the outline finds
// it, to the bit; and the walk asked for one chunk agrees.
TEST_F( Standing, EveryTypeStandsOnAGeneratedColumnChunkWhereThePlainWalkPutsIt ) {
    NewGame();
    ucid_t ucid;
    float ignored[ 3 ];
    // The spawn generates the column chunk (127, 127) with its neighbours, which the walk below
    // reads past the edges.
    ASSERT_EQ( SUCCESS, GetPositionOnTopGlobal( ENTITY_TYPE_HUMAN, 0, 2038, 2038, &ucid, ignored ) );
    const ucid_t column_id = { 127, -1, 127, 0 };
    Chunk2d *col = nullptr;
    ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &column_id, CHUNK_GET_MODE_GET, &col, CHUNK2D_LAYERS_ALL, 0 ) );
    ASSERT_NE( nullptr, col );
    const float yaws[] = { 0.0f, 26.565f, 45.0f, 63.435f, 90.0f, 135.0f, 206.565f, 333.435f, 359.9f, 360.0f, -45.0f,
                           405.0f };
    int compared = 0;
    int shaped = 0;
    int32_t lowest_cy = INT32_MAX, highest_cy = INT32_MIN;
    for ( int32_t type = ENTITY__TYPE_MIN; type <= ENTITY__TYPE_MAX; type++ ) {
        const int32_t variants = MArraySize( &ServerModelsGet( type )->server_model_subtypes );
        for ( int32_t variant = 0; variant < variants; variant++ ) {
            const bool sink = ( ServerModelsGetSubtype( type, variant )->flags & ENTITY_FLAG_ROOTED ) != 0;
            const server_model_subtype_t *geometry = ServerModelsGetServerSubtype( type, variant );
            for ( const float yaw : yaws ) {
                float turn = yaw;
                while ( turn < 0.0f ) {
                    turn += 360.0f;
                }
                while ( turn > 360.0f ) {
                    turn -= 360.0f;
                }
                // 45 gives 45 * 0.044444446 + 0.5 = 2.5, rotation 2; 360 and 359.9 both reach 16
                // and wrap to 0; -45 is first turned to 315, giving 14.
                const int32_t rotation = (int32_t)( turn * 0.044444446f + 0.5f ) % 16;
                const MArray *outline = &MARRAY_AT( &geometry->bases, MArray, rotation );
                // A rotation without an outline has no points to stand on and is skipped.
                if ( MArraySize( outline ) == 0 ) {
                    continue;
                }
                // Every seventh column, 37 in all, with fx falling from 0.45 to -0.45 and fz
                // rising from -0.45 to 0.45, so footprints near the edges reach into neighbours.
                for ( int32_t k = 0; k < 256; k += 7 ) {
                    const int32_t subx = k % 16, subz = k / 16;
                    const float fx = 0.45f - 0.9f * (float)( k % 11 ) / 10.0f;
                    const float fz = -0.45f + 0.9f * (float)( k % 7 ) / 6.0f;
                    // Lifted up to 6.5 blocks, so that some stand in the
                    // chunk above the ground's.
                    const float fy = (float)( k % 3 ) * 0.25f + (float)( k % 5 ) * 1.5f;
                    const float x = (float)subx + 0.5f + fx;
                    const float z = (float)subz + 0.5f + fz;
                    const float y0 = fy - geometry->bounds_upright.min_y;
                    bool first = true;
                    int32_t best_n = 0;
                    float best_q = 0.0f;
                    for ( int32_t i = 0; i < MArraySize( outline ); i++ ) {
                        const model_base_point_t *point = &MARRAY_AT( outline, model_base_point_t, i );
                        float px = x + point->x, pz = z + point->z, q = y0;
                        const int32_t n = CatalogueStandingHeight( col, &px, &pz, &q, sink );
                        if ( n == -1 ) {
                            continue;
                        }
                        // Rooted models keep the lowest (block, fraction) pair and others the
                        // highest; the block decides first, the fraction only on a tie.
                        const bool better = sink ? ( n < best_n || ( n == best_n && q < best_q ) )
                                                 : ( n > best_n || ( n == best_n && q > best_q ) );
                        if ( first || better ) {
                            best_n = n;
                            best_q = q;
                            first = false;
                        }
                    }
                    // At least one footprint point must stand on a present column, or there is
                    // nothing to compare.
                    ASSERT_FALSE( first );
                    float position[ 3 ];
                    const int32_t cy =
                        GetPositionOnTop( col, type, variant, subx, fx, subz, fz, yaw, fy, position );
                    SCOPED_TRACE( "type " + std::to_string( type ) + " variant " + std::to_string( variant ) +
                                  " yaw " + std::to_string( yaw ) + " column " + std::to_string( k ) );
                    // best_n is a height in blocks: e.g. 70 with fraction 0.99 gives chunk 4 and
                    // local y 6 + 0.99 = 6.99.
                    ASSERT_EQ( best_n / 16, cy );
                    ASSERT_EQ( Bits( x ), Bits( position[ 0 ] ) );
                    ASSERT_EQ( Bits( (float)( best_n % 16 ) + best_q ), Bits( position[ 1 ] ) );
                    ASSERT_EQ( Bits( z ), Bits( position[ 2 ] ) );
                    compared++;
                    lowest_cy = std::min( lowest_cy, cy );
                    highest_cy = std::max( highest_cy, cy );
                    // Counts columns with a shaped surface, so the test proves it went beyond flat
                    // tops.
                    shaped += col->chosen_forms[ subz * 16 + subx ] != 0;
                    // Asked for one chunk, the walk that may stop early
                    // answers for that chunk alone, with the same position.
                    for ( int32_t other = cy - 2; other <= cy + 2; other++ ) {
                        float in_chunk[ 3 ] = { -1.0f, -1.0f, -1.0f };
                        const bool here =
                            GetPositionOnTopInChunk( col, type, variant, subx, fx, subz, fz, yaw, fy, other, in_chunk );
                        // Only the chunk the full walk chose may answer true; the two chunks above
                        // and below must refuse.
                        ASSERT_EQ( other == cy, here ) << "asked for chunk " << other;
                        if ( here ) {
                            ASSERT_EQ( 0, memcmp( position, in_chunk, sizeof( position ) ) );
                        }
                    }
                }
            }
        }
    }
    // These bounds make sure the walk really covered many types, shaped columns and more than one
    // chunk.
    EXPECT_GT( compared, 10000 );
    EXPECT_GT( shaped, 100 ) << "the columns must include shaped surfaces";
    EXPECT_LT( lowest_cy, highest_cy ) << "the cases stand things in more than one chunk";
}

// --- Fills -----------------------------------------------------------------------------

constexpr uint32_t kOld = 0xF3000001u;  // air with flag bits 0xF3

// b0 is the low byte: Word(3, 14, 4, 0xA5) is 0xA5040E03.
uint32_t Word( uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3 ) { return b0 | b1 << 8 | b2 << 16 | b3 << 24; }

TEST( BlockFills, PlainAndReplacingFills ) {
    struct Case {
        const char *name;
        uint32_t old_word;
        int32_t replace;
        int32_t replaced;
        uint32_t word;
        uint32_t expected;
    } cases[] = {
        { "a plain fill writes the word", Word( 3, 14, 4, 0xA5 ), 0, 3, 7, 7 },
        { "a replacement changes both terrain bytes holding the material", Word( 3, 14, 3, 0xA5 ), 1, 3, 7,
          Word( 7, 14, 7, 0x05 ) },
        { "only the matching byte changes; the form and low flags stay", Word( 3, 14, 1, 0xA5 ), 1, 1, 7,
          Word( 3, 14, 7, 0x05 ) },
        { "nothing matches: only the high flag bits go", Word( 3, 0, 0, 0xFF ), 1, 1, 7, Word( 3, 0, 0, 0x0F ) },
    };
    for ( const Case &c : cases ) {
        std::vector<uint32_t> blocks( 4096, c.old_word );
        // The box runs x 2 to 3, y 5 to 5, z 0 to 1, indexed x + 16 * y + 256 * z; the checks read
        // both far corners and one cell just past each of x and y.
        BlockRangeFill( blocks.data(), 2, 3, 5, 5, 0, 1, c.replace, c.replaced, c.word );
        EXPECT_EQ( c.expected, blocks[ 2 + 16 * 5 + 256 * 0 ] ) << c.name;
        EXPECT_EQ( c.expected, blocks[ 3 + 16 * 5 + 256 * 1 ] ) << c.name << " (far corner of the box)";
        EXPECT_EQ( c.old_word, blocks[ 4 + 16 * 5 ] ) << c.name << " (outside the box)";
        EXPECT_EQ( c.old_word, blocks[ 2 + 16 * 6 ] ) << c.name << " (outside the box)";
    }
}

// Zeroed first so every field not set here is 0; forms A and B are 2 and 3, so the results below
// can tell the two line forms apart.
block_group_slope_t Slope( int32_t axis, bool along_z, int32_t step, int32_t multiplier, bool solid_below ) {
    block_group_slope_t group;
    memset( &group, 0, sizeof( group ) );
    group.slope_forms[ 0 ] = 2;
    group.slope_forms[ 1 ] = 3;
    group.mapped_axis = axis;
    group.run_along_z = along_z;
    group.slope_step = step;
    group.slope_multiplier = multiplier;
    group.solid_below = solid_below;
    return group;
}

TEST( BlockFills, SlopeTypesPlaceTheLineFormsAndFillOneSide ) {
    constexpr uint16_t KEEP = SLOPE_FORM_KEEP;
    struct Case {
        const char *name;
        int32_t type;
        int32_t u;
        int32_t v;
        bool solid_below;
        uint16_t expected;
    } cases[] = {
        { "5: below the line is left", 5, 2, 1, false, KEEP },
        { "5: on the line A", 5, 2, 2, false, 2 },
        { "5: above the line a whole block", 5, 2, 3, false, 0 },
        { "5, solid below: below is whole", 5, 2, 1, true, 0 },
        { "5, solid below: above is left", 5, 2, 3, true, KEEP },
        { "6: v < 2u is below", 6, 2, 3, false, KEEP },
        { "6: v = 2u is A", 6, 2, 4, false, 2 },
        { "6: v = 2u + 1 is B", 6, 2, 5, false, 3 },
        { "6: v > 2u + 1 is above", 6, 2, 6, false, 0 },
        { "9: u > 2v + 1 is below", 9, 6, 2, false, KEEP },
        { "9: u = 2v is A", 9, 4, 2, false, 2 },
        { "9: u = 2v + 1 is B", 9, 5, 2, false, 3 },
        { "9: u < 2v is above", 9, 3, 2, false, 0 },
    };
    for ( const Case &c : cases ) {
        const block_group_slope_t group = Slope( AXIS_3D_Y, false, 1, 1, c.solid_below );
        // Type 5's line is v = u: below is left as it is (KEEP), on the line is A, above is a
        // whole block (0); solid_below swaps which side is filled.
        EXPECT_EQ( c.expected, GetSlopeForm2( &group, c.u, c.v, c.type ) ) << c.name;
    }
    const block_group_slope_t group = Slope( AXIS_3D_Y, false, 1, 1, false );
    // Type 7 is not a slope type and must stop on the slope_type assertion.
    EXPECT_DEATH( GetSlopeForm2( &group, 0, 0, 7 ), "slope_type" );
}

TEST( BlockFills, SlopeCoordinatesFollowTheAxisTheRunAndTheStepSign ) {
    // Cell lx 1, ly 2, lz 3, rx 4, rz 5; slope type 5 gives A exactly when v = u.
    struct Case {
        const char *name;
        int32_t axis;
        bool along_z;
        int32_t step;
        int32_t multiplier;
        int32_t v_of_line;  // the v that puts the cell on the line
    } cases[] = {
        { "y axis, run along x, positive: u = lx", AXIS_3D_Y, false, 1, 1, 1 },
        { "y axis, run along x, negative: u = rx", AXIS_3D_Y, false, -1, 1, 4 },
        { "y axis, run along z, positive: u = lz", AXIS_3D_Y, true, 1, 1, 3 },
        { "y axis, run along z, negative: u = rz", AXIS_3D_Y, true, -1, 1, 5 },
    };
    for ( const Case &c : cases ) {
        const block_group_slope_t group = Slope( c.axis, c.along_z, c.step, c.multiplier, false );
        // The arguments are lx, ly, lz, rx, rz; ly is v, and the line is hit exactly when v equals
        // the cell's u, one higher is above.
        EXPECT_EQ( 2, GetSlopeForm( &group, 1, c.v_of_line, 3, 4, 5 ) ) << c.name;
        EXPECT_EQ( 0, GetSlopeForm( &group, 1, c.v_of_line + 1, 3, 4, 5 ) ) << c.name;
    }
    // x and z as the rising axis: v is lx or lz, u the other horizontal one.
    block_group_slope_t x_axis = Slope( AXIS_3D_X, false, 1, 1, false );
    EXPECT_EQ( 2, GetSlopeForm( &x_axis, 3, 9, 3, 4, 5 ) ) << "x axis, positive: v = lx, u = lz";
    x_axis.slope_step = -1;
    EXPECT_EQ( 2, GetSlopeForm( &x_axis, 5, 9, 3, 4, 5 ) ) << "x axis, negative: u = rz";
    block_group_slope_t z_axis = Slope( AXIS_3D_Z, false, 1, 1, false );
    EXPECT_EQ( 2, GetSlopeForm( &z_axis, 1, 9, 1, 4, 5 ) ) << "z axis, positive: v = lz, u = lx";
    z_axis.slope_step = -1;
    EXPECT_EQ( 2, GetSlopeForm( &z_axis, 1, 9, 4, 4, 5 ) ) << "z axis, negative: u = rx";
    // Step 2 and multiplier 2 select types 6 and 9.
    const block_group_slope_t steep = Slope( AXIS_3D_Y, false, -2, 1, false );
    // Step -2 selects type 6 with u = rx 4; v 9 is 2 * 4 + 1, so B.
    EXPECT_EQ( 3, GetSlopeForm( &steep, 0, 9, 0, 4, 0 ) ) << "type 6 with u = rx 4: v 9 is B";
    const block_group_slope_t gentle = Slope( AXIS_3D_Y, false, 1, 2, false );
    // Multiplier 2 selects type 9 with u = lx 5; 5 is 2 * 2 + 1, so B.
    EXPECT_EQ( 3, GetSlopeForm( &gentle, 5, 2, 0, 0, 0 ) ) << "type 9 with u = lx 5: v 2 is B";
    block_group_slope_t bad = Slope( 3, false, 1, 1, false );
    // Axis 3 is past the last axis and must fail the AXIS_3D_Z assertion.
    EXPECT_DEATH( GetSlopeForm( &bad, 0, 0, 0, 0, 0 ), "AXIS_3D_Z" );
}

TEST( BlockFills, SlopeOverASquareLeavesBelowShapesTheDiagonalAndFillsAbove ) {
    std::vector<uint32_t> blocks( 4096, kOld );
    const block_group_slope_t group = Slope( AXIS_3D_Y, false, 1, 1, false );
    // The box is x 0 to 3, y 0 to 3 in the z 0 layer, material 7, with zero offsets, so box and
    // group cells coincide.
    BlockRangeFillSlope( blocks.data(), 0, 3, 0, 3, 0, 0, &group, 7, 0, 0, 0, 3, 0 );
    for ( int y = 0; y < 4; y++ ) {
        for ( int x = 0; x < 4; x++ ) {
            uint32_t expected = kOld;
            if ( y == x ) {
                // Byte 2 keeps kOld's low byte 1, and the flag byte 0xF3 loses its top four bits,
                // leaving 0x03.
                expected = Word( 7, 2, 1, 0x03 );  // wood in form A, the air it replaced above
            } else if ( y > x ) {
                expected = 7;
            }
            EXPECT_EQ( expected, blocks[ x + 16 * y ] ) << "cell x " << x << " y " << y;
        }
    }
    EXPECT_EQ( kOld, blocks[ 4 + 16 * 4 ] ) << "outside the box";
}

TEST( BlockFills, SlopeComplementFormsAndReplacementOfWholeBlocks ) {
    std::vector<uint32_t> blocks( 4096, Word( 3, 0, 0, 0xF3 ) );
    block_group_slope_t group = Slope( AXIS_3D_Y, false, 1, 1, false );
    // The complement bit on form A makes a cell on the line keep the old material with the form
    // and put wood in its third byte.
    group.slope_forms[ 0 ] = (uint16_t)( 2 | SLOPE_FORM_COMPLEMENT );
    group.replace_mode = 1;
    group.replaced_terrain = 3;
    // Offsets: box cell (0, 0) is group cell (1, 1), on the line.
    BlockRangeFillSlope( blocks.data(), 0, 1, 0, 1, 0, 0, &group, 7, 1, 1, 0, 3, 0 );
    EXPECT_EQ( Word( 3, 2, 7, 0x03 ), blocks[ 0 ] ) << "complement: the rock keeps the form, wood the rest";
    // In replace mode only the rock byte that matches terrain 3 becomes wood; the top flag bits go
    // as in the plain replacing fill.
    EXPECT_EQ( Word( 7, 0, 0, 0x03 ), blocks[ 0 + 16 * 1 ] ) << "whole block in replace mode: rock becomes wood";
    EXPECT_EQ( Word( 3, 0, 0, 0xF3 ), blocks[ 1 + 16 * 0 ] ) << "below the line: untouched";
}

}  // namespace
