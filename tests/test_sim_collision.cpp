// Collision: envelopes against envelopes and blocks, the terrain scan, motion
// resolution with its slides and step-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_envelope.h"
#include "cs_process.h"
#include "cs_terrain.h"
#include "s_sim_collision.h"
#include "test_sim_collision_support.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

const float kMargin = 0.000244140625f;  // 2^-12

vec3_t V( float x, float y, float z ) { return vec3_t{ x, y, z }; }

envelope_t Box( float x0, float y0, float z0, float x1, float y1, float z1,
                angle_axis_t turn = { 0.0f, { 0, 1, 0 } } ) {
    bounds_t b = { x0, y0, z0, x1, y1, z1 };
    envelope_t e;
    bounds_and_angle_axis_to_envelope( &b, &turn, &e );
    return e;
}

envelope_t UnitCube() { return Box( 0, 0, 0, 1, 1, 1 ); }

int32_t Block( int32_t material, int32_t form = 0, int32_t complement = 0 ) {
    return material | ( form << 8 ) | ( complement << 16 );
}

// --- Envelope against envelope, no world needed ------------------------------------

struct ConvexRow {
    const char *fault;
    envelope_t a;
    vec3_t offset;
    envelope_t b;
    bool collides;
    vec3_t push;  // checked when colliding
};

TEST( EnvelopeConvexCollision, Table ) {
    const float r2 = std::sqrt( 2.0f );
    const float h = 0.5f * r2 + 0.5f * r2;  // two 45-degree ridges touching
    const envelope_t ridge_z = Box( -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, { 45.0f, { 0, 0, 1 } } );
    const envelope_t ridge_x = Box( -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, { 45.0f, { 1, 0, 0 } } );
    const std::vector<ConvexRow> rows = {
        { "an overlap of 0.0001 is resting contact, not a collision", UnitCube(), V( 0.9999f, 0, 0 ), UnitCube(),
          false, {} },
        { "an overlap of 0.001 collides, pushed out by it plus 2^-12 along +x", UnitCube(), V( 0.999f, 0, 0 ),
          UnitCube(), true, V( 0.001f + kMargin, 0, 0 ) },
        { "pushed towards -x when coming from that side", UnitCube(), V( -0.999f, 0, 0 ), UnitCube(), true,
          V( -( 0.001f + kMargin ), 0, 0 ) },
        { "the y axis: landing on a cube pushes up", UnitCube(), V( 0.2f, 0.995f, -0.3f ), UnitCube(), true,
          V( 0, 0.005f + kMargin, 0 ) },
        { "the z axis, a thin slab against a cube", Box( 0, 0, 0, 1, 1, 0.1f ), V( 0, 0, -0.05f ), UnitCube(), true,
          V( 0, 0, -( 0.05f + kMargin ) ) },
        { "separated along an axis", UnitCube(), V( 0, 1.5f, 0 ), UnitCube(), false, {} },
        { "edge against edge: only the edge axis separates (face axes all overlap)", ridge_z, V( 0, h + 0.002f, 0 ),
          ridge_x, false, {} },
        { "edge against edge: the edge axis is the least penetration, pushed along it", ridge_z,
          V( 0, h - 0.01f, 0 ), ridge_x, true, V( 0, 0.01f + kMargin, 0 ) },
        { "an empty envelope (the plain cube's complement) never collides", UnitCube(), V( 0, 0, 0 ), envelope_t{},
          false, {} },
    };
    for ( const ConvexRow &row : rows ) {
        vec3_t push = V( 99, 99, 99 );
        bool collides = EnvelopeConvexCollision( &row.a, &row.offset, &row.b, &push );
        EXPECT_EQ( row.collides, collides ) << row.fault;
        if ( row.collides && collides ) {
            EXPECT_NEAR( row.push.x, push.x, 2e-5 ) << row.fault;
            EXPECT_NEAR( row.push.y, push.y, 2e-5 ) << row.fault;
            EXPECT_NEAR( row.push.z, push.z, 2e-5 ) << row.fault;
        }
    }
}

// An oracle without pruning: every face normal and every edge cross product of
// two boxes, the depth by which the projections on each overlap (the shorter
// way out). Two boxes overlap when no axis shows a gap; the least depth is
// the push-out.
float BruteForceLeastOverlap( const envelope_t &a, const vec3_t &offset, const envelope_t &b ) {
    std::vector<vec3_t> axes;
    vec3_t ea[ 3 ], eb[ 3 ];
    for ( int k = 0; k < 3; k++ ) {
        static const int other[ 3 ] = { 1, 2, 4 };
        ea[ k ] = V( a.vertices[ other[ k ] ].x - a.vertices[ 0 ].x, a.vertices[ other[ k ] ].y - a.vertices[ 0 ].y,
                     a.vertices[ other[ k ] ].z - a.vertices[ 0 ].z );
        eb[ k ] = V( b.vertices[ other[ k ] ].x - b.vertices[ 0 ].x, b.vertices[ other[ k ] ].y - b.vertices[ 0 ].y,
                     b.vertices[ other[ k ] ].z - b.vertices[ 0 ].z );
        axes.push_back( ea[ k ] );
        axes.push_back( eb[ k ] );
    }
    for ( int i = 0; i < 3; i++ ) {
        for ( int j = 0; j < 3; j++ ) {
            vec3_t c = V( ea[ i ].y * eb[ j ].z - ea[ i ].z * eb[ j ].y, ea[ i ].z * eb[ j ].x - ea[ i ].x * eb[ j ].z,
                          ea[ i ].x * eb[ j ].y - ea[ i ].y * eb[ j ].x );
            double len = std::sqrt( (double)c.x * c.x + (double)c.y * c.y + (double)c.z * c.z );
            if ( len > 1e-3 ) {
                axes.push_back( c );
            }
        }
    }
    double least = 1e9;
    for ( vec3_t axis : axes ) {
        double len = std::sqrt( (double)axis.x * axis.x + (double)axis.y * axis.y + (double)axis.z * axis.z );
        double lo_a = 1e9, hi_a = -1e9, lo_b = 1e9, hi_b = -1e9;
        for ( int i = 0; i < 8; i++ ) {
            double pa = ( ( a.vertices[ i ].x + offset.x ) * (double)axis.x +
                          ( a.vertices[ i ].y + offset.y ) * (double)axis.y +
                          ( a.vertices[ i ].z + offset.z ) * (double)axis.z ) / len;
            double pb = ( b.vertices[ i ].x * (double)axis.x + b.vertices[ i ].y * (double)axis.y +
                          b.vertices[ i ].z * (double)axis.z ) / len;
            lo_a = std::min( lo_a, pa );
            hi_a = std::max( hi_a, pa );
            lo_b = std::min( lo_b, pb );
            hi_b = std::max( hi_b, pb );
        }
        least = std::min( least, std::min( hi_a - lo_b, hi_b - lo_a ) );
    }
    return (float)least;
}

TEST( EnvelopeConvexCollision, TurnedBoxesAgreeWithAnUnprunedTestAndThePushSeparates ) {
    // A pruning that drops the separating edge pair reports overlaps that are
    // not there; a push along the wrong axis or sign leaves the boxes inside
    // each other.
    std::mt19937 random( 20 );
    std::uniform_real_distribution<float> unit( -1.0f, 1.0f );
    int32_t compared = 0;
    int32_t colliding = 0;
    for ( int i = 0; i < 3000; i++ ) {
        auto turn = [ & ]() {
            vec3_t axis = V( unit( random ), unit( random ), unit( random ) );
            float len = std::sqrt( axis.x * axis.x + axis.y * axis.y + axis.z * axis.z );
            if ( len < 0.1f ) {
                axis = V( 0, 1, 0 );
                len = 1;
            }
            return angle_axis_t{ 180.0f * unit( random ), { axis.x / len, axis.y / len, axis.z / len } };
        };
        envelope_t a = Box( -0.3f, 0.0f, -0.2f, 0.3f, 1.2f, 0.25f, turn() );
        envelope_t b = Box( -0.5f, -0.4f, -0.6f, 0.5f, 0.4f, 0.6f, turn() );
        vec3_t offset = V( 1.2f * unit( random ), 1.5f * unit( random ), 1.2f * unit( random ) );
        float least = BruteForceLeastOverlap( a, offset, b );
        if ( std::fabs( least - 0.000122f ) < 0.002f ) {
            continue;  // too close to the limit for two different roundings
        }
        compared++;
        vec3_t push;
        bool collides = EnvelopeConvexCollision( &a, &offset, &b, &push );
        ASSERT_EQ( least > 0.000122f, collides ) << "case " << i << " least overlap " << least;
        if ( collides ) {
            colliding++;
            vec3_t moved = V( offset.x + push.x, offset.y + push.y, offset.z + push.z );
            EXPECT_FALSE( EnvelopeConvexCollision( &a, &moved, &b, nullptr ) ) << "case " << i;
            float length = std::sqrt( push.x * push.x + push.y * push.y + push.z * push.z );
            EXPECT_NEAR( least + kMargin, length, 2e-4 ) << "the push is the least penetration, case " << i;
        }
    }
    EXPECT_GT( compared, 2500 );
    EXPECT_GT( colliding, 300 );
}

// --- The world's terrain ----------------------------------------------------------------

// A neighbourhood of 27 loaded chunks of air around the centre chunk, on
// the test world.
class CollisionTest : public AirNeighbourhoodTest {
  protected:
    terrain_collision_t Scan( const envelope_t &e, vec3_t p ) {
        terrain_collision_t record;
        TrivialTerrainCollision( hood_, &e, &p, &record );
        return record;
    }

    // The form whose own solid is the lower half of the cube.
    static int32_t LowerHalfSlab() {
        for ( int32_t f = 0; f < CUBE_DEFS_QTY; f++ ) {
            bounds_t b;
            const envelope_t *e = &CubeDefsGet( f )->envelope;
            if ( e->nb_vertices != 8 ) {
                continue;
            }
            envelope_compute_bounds( e, &b );
            if ( b.min_x == 0 && b.min_y == 0 && b.min_z == 0 && b.max_x == 1 && b.max_y == 0.5f && b.max_z == 1 ) {
                return f;
            }
        }
        return -1;
    }
};

// A point-like probe: a box of 0.1 around its position.
const envelope_t &Probe() {
    static envelope_t probe = Box( -0.05f, -0.05f, -0.05f, 0.05f, 0.05f, 0.05f );
    return probe;
}

TEST_F( CollisionTest, BlockPartsAndMissingChunks ) {
    const int32_t slab = LowerHalfSlab();
    ASSERT_GT( slab, 0 ) << "the catalogue has a lower half slab";
    Set( 20, 20, 20, Block( TR_TERRAIN_WATER, slab, TR_TERRAIN_ROCK ) );
    Set( 22, 20, 20, Block( TR_TERRAIN_SOIL, slab, TR_TERRAIN_AIR ) );
    Set( 24, 20, 20, Block( TR_TERRAIN_ROCK ) );
    Set( 26, 20, 20, Block( TR_TERRAIN_WATER ) );
    Set( 28, 20, 20, Block( TR_TERRAIN_WOOD, 0, TR_TERRAIN_ROCK ) );  // a plain cube has no complement

    struct Row {
        const char *fault;
        vec3_t position;
        bool collision;
        bool form_part;
        bool missing;
        int32_t neighbour;
        int32_t block;
    };
    const int32_t b20 = 4 + 16 * 4 + 256 * 4;  // (20, 20, 20) inside the centre chunk
    const std::vector<Row> rows = {
        { "water form part is not solid", V( 20.5f, 20.25f, 20.5f ), false, false, false, 13, b20 },
        { "its rock complement collides, not as the form part", V( 20.5f, 20.75f, 20.5f ), true, false, false, 13,
          b20 },
        { "a solid form part collides as the form part", V( 22.5f, 20.25f, 20.5f ), true, true, false, 13, b20 + 2 },
        { "an air complement is not solid", V( 22.5f, 20.75f, 20.5f ), false, false, false, 13, b20 + 2 },
        { "a plain rock cube", V( 24.5f, 20.5f, 20.5f ), true, true, false, 13, b20 + 4 },
        { "a plain water cube is not solid", V( 26.5f, 20.5f, 20.5f ), false, false, false, 13, b20 + 6 },
        { "the complement byte of a plain cube is ignored", V( 28.5f, 20.5f, 20.5f ), true, true, false, 13,
          b20 + 8 },
        { "resting on top of the rock cube within 2^-13 is free", V( 24.5f, 21.05f - 0.0001f, 20.5f ), false, false,
          false, 13, 8 + 16 * 5 + 256 * 4 },
    };
    for ( const Row &row : rows ) {
        terrain_collision_t r = Scan( Probe(), row.position );
        EXPECT_EQ( row.collision, r.collision ) << row.fault;
        EXPECT_EQ( row.form_part, r.form_part ) << row.fault;
        EXPECT_EQ( row.missing, r.missing_chunk ) << row.fault;
        EXPECT_EQ( row.neighbour, r.neighbour_idx ) << row.fault;
        EXPECT_EQ( row.block, r.block_idx ) << row.fault;
    }

    // Unloaded neighbour +x (slot 14): the envelope reaching into it collides
    // at once as a missing chunk, solid rock without a block.
    hood_[ 14 ] = nullptr;
    terrain_collision_t r = Scan( Probe(), V( 31.97f, 20.5f, 20.5f ) );
    EXPECT_TRUE( r.collision );
    EXPECT_TRUE( r.missing_chunk );
    EXPECT_TRUE( r.form_part );
    EXPECT_EQ( 14, r.neighbour_idx );
    EXPECT_EQ( -1, r.block_idx );
    EXPECT_EQ( 3, r.block_value );
    // A neighbour without its terrain counts as not loaded.
    hood_[ 14 ] = &chunks_[ 14 ];
    ChunkLinkStore( chunks_[ 14 ].generated_layers, CHUNK3D_LAYER_ENTITIES );
    EXPECT_TRUE( Scan( Probe(), V( 31.97f, 20.5f, 20.5f ) ).missing_chunk );
    Chunk3dAddLayers( &chunks_[ 14 ], CHUNK3D_LAYER_TERRAIN );
    EXPECT_FALSE( Scan( Probe(), V( 31.97f, 20.5f, 20.5f ) ).collision );
}

TEST_F( CollisionTest, ScanOrderAndRangesBeyondTheNeighbourhood ) {
    // Two solid cells in reach: y is the outer loop, so the lower one is
    // found although it lies further along x.
    Set( 21, 20, 20, Block( TR_TERRAIN_ROCK ) );
    Set( 20, 21, 20, Block( TR_TERRAIN_ROCK ) );
    const envelope_t e = Box( -0.4f, -0.4f, -0.2f, 0.4f, 0.4f, 0.2f );
    terrain_collision_t r = Scan( e, V( 21.0f, 21.0f, 20.5f ) );
    EXPECT_TRUE( r.collision );
    EXPECT_EQ( 5 + 16 * 4 + 256 * 4, r.block_idx ) << "cells are scanned y outermost";

    struct Row {
        const char *fault;
        vec3_t position;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Row> rows = {
        { "a range past the +x end of the 48 blocks is not read past the 27 neighbours", V( 47.97f, 20, 20 ) },
        { "a range below 0 (a negative cell truncating to 0)", V( 0.02f, 20, 20 ) },
        { "a position thousands of blocks away", V( 20, -5000.0f, 20 ) },
        { "a NaN position", V( std::nanf( "" ), 20, 20 ) },
        { "an infinite position", V( 20, 20, inf ) },
    };
    for ( const Row &row : rows ) {
        terrain_collision_t m = Scan( Probe(), row.position );
        EXPECT_TRUE( m.collision ) << row.fault;
        EXPECT_TRUE( m.missing_chunk ) << row.fault;
        EXPECT_EQ( -1, m.neighbour_idx ) << row.fault;
        EXPECT_EQ( -1, m.block_idx ) << row.fault;
    }
}

// A box that only touches a floor's top or a chunk's face is not inside what
// lies beyond, even where that is a chunk not loaded (which counts as solid);
// one that goes into it by a little is. The box is a backpack's, 0.4 x 0.5 x
// 0.2 around its position; every height below is the position's y, the box
// reaching from y - 0.25 to y + 0.25 (and x - 0.2 to x + 0.2).
TEST_F( CollisionTest, TouchingAFloorOrAChunksFaceIsNotInsideItOverlappingIs ) {
    const envelope_t pack = Box( -0.2f, -0.25f, -0.1f, 0.2f, 0.25f, 0.1f );
    Set( 20, 19, 20, Block( TR_TERRAIN_ROCK ) );  // a floor inside the centre chunk, its top at y 20
    Set( 24, 15, 24, Block( TR_TERRAIN_ROCK ) );  // a floor in the chunk below, its top the centre's face y 16
    const float ulp16 = 0x1p-19f;                 // the spacing of floats from 16 to 32
    const float little = 1.0f / 64.0f;
    // Neighbour slots (z / 16) * 9 + (y / 16) * 3 + x / 16 of the centre column.
    const int32_t kBelow = 9 + 0 + 1, kAbove = 9 + 6 + 1, kPlusX = 9 + 3 + 2;
    struct Row {
        const char *fault;
        vec3_t position;
        int32_t unloaded;  // a neighbour slot taken away first, -1: none
        bool collision;
        bool missing;
    };
    const std::vector<Row> rows = {
        { "resting on a floor's top (bottom at 20.0) inside the chunk", V( 20.5f, 20.25f, 20.5f ), -1, false, false },
        { "resting on the floor below, bottom on the chunk's face y 16", V( 24.5f, 16.25f, 24.5f ), -1, false, false },
        { "the same with the chunk below not loaded", V( 24.5f, 16.25f, 24.5f ), kBelow, false, false },
        { "the bottom a float step under the face (15.999998), the chunk below not loaded",
          V( 24.5f, 16.25f - ulp16, 24.5f ), kBelow, false, false },
        { "the top on the face y 32 of the chunk above, not loaded", V( 20.5f, 31.75f, 20.5f ), kAbove, false, false },
        // 31.8 + 0.2 rounds to 32.0 in single precision.
        { "the +x side on the face x 32 of the +x chunk, not loaded", V( 31.8f, 20.5f, 20.5f ), kPlusX, false, false },
        { "the top on the neighbourhood's far face y 48", V( 20.5f, 47.75f, 20.5f ), -1, false, false },
        { "1/64 into the floor inside the chunk", V( 20.5f, 20.25f - little, 20.5f ), -1, true, false },
        { "1/64 into the floor of the chunk below", V( 24.5f, 16.25f - little, 24.5f ), -1, true, false },
        { "1/64 into the chunk below, not loaded", V( 24.5f, 16.25f - little, 24.5f ), kBelow, true, true },
        { "1/64 into the chunk above, not loaded", V( 20.5f, 31.75f + little, 20.5f ), kAbove, true, true },
        { "1/64 past the neighbourhood's far face", V( 20.5f, 47.75f + little, 20.5f ), -1, true, true },
    };
    for ( const Row &row : rows ) {
        if ( row.unloaded >= 0 ) {
            hood_[ row.unloaded ] = nullptr;
        }
        const terrain_collision_t r = Scan( pack, row.position );
        EXPECT_EQ( row.collision, r.collision ) << row.fault;
        EXPECT_EQ( row.missing, r.missing_chunk ) << row.fault;
        if ( row.unloaded >= 0 ) {
            hood_[ row.unloaded ] = &chunks_[ row.unloaded ];
        }
    }

    // The cells read: those the box goes into by 2^-13 or more (the envelope
    // test's tolerance), worked out from the box's extremes.
    struct CellRow {
        const char *fault;
        float low, high;
        bool inside;
        int32_t first, last;
    };
    const std::vector<CellRow> cells = {
        { "a box from 16.0 to 16.5 lies in cell 16 alone", 16.0f, 16.5f, true, 16, 16 },
        { "from 15.5 to 17.0: cells 15 and 16, not 17 which it touches", 15.5f, 17.0f, true, 15, 16 },
        { "a float step under 16 (15.999998) is still cell 16", 16.0f - 0x1p-20f, 16.5f, true, 16, 16 },
        { "2^-12 into cell 15 reads it", 16.0f - 0x1p-12f, 16.5f, true, 15, 16 },
        { "2^-12 into cell 17 reads it", 16.5f, 17.0f + 0x1p-12f, true, 16, 17 },
        { "up to the far face 48.0: the last cell is 47", 47.5f, 48.0f, true, 47, 47 },
        { "from the near face 0.0", 0.0f, 0.5f, true, 0, 0 },
        { "past the far face", 47.5f, 48.25f, false, 0, 0 },
        { "below the near face", -0.25f, 0.5f, false, 0, 0 },
        { "a box of no thickness on a face: the cell above it", 20.0f, 20.0f, true, 20, 20 },
    };
    for ( const CellRow &c : cells ) {
        const float low[ 3 ] = { 20.25f, c.low, 20.25f };
        const float high[ 3 ] = { 20.75f, c.high, 20.75f };
        int32_t first[ 3 ] = { -1, -1, -1 };
        int32_t last[ 3 ] = { -1, -1, -1 };
        ASSERT_EQ( c.inside, TerrainScanCells( low, high, first, last ) ) << c.fault;
        if ( c.inside ) {
            EXPECT_EQ( c.first, first[ 1 ] ) << c.fault;
            EXPECT_EQ( c.last, last[ 1 ] ) << c.fault;
            EXPECT_EQ( 20, first[ 0 ] ) << c.fault;
            EXPECT_EQ( 20, last[ 2 ] ) << c.fault;
        }
    }
}

// --- Shadows: the cheap rejection before the full test -----------------------------

bool Shadowed( const envelope_t &a, vec3_t offset, const envelope_t &b ) {
    envelope_shadow_t as, bs;
    EnvelopeShadowMake( &a, &as );
    EnvelopeShadowMake( &b, &bs );
    return EnvelopeShadowsSeparate( &a, &as, &offset, &b, &bs );
}

// The lowest x of the vertices, worked out apart from the shadows.
float LowestX( const envelope_t &e ) {
    float low = e.vertices[ 0 ].x;
    for ( int i = 1; i < e.nb_vertices; i++ ) {
        low = std::min( low, e.vertices[ i ].x );
    }
    return low;
}

struct ShadowRow {
    const char *fault;
    envelope_t a;
    vec3_t offset;
    envelope_t b;
    bool collides;  // the full test
    bool shadowed;  // the shadows settle it first
};

TEST( EnvelopeShadows, TableAtTheEdgeOfTouching ) {
    const float r2 = std::sqrt( 2.0f );
    const float h = 0.5f * r2 + 0.5f * r2;
    const envelope_t ridge_z = Box( -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, { 45.0f, { 0, 0, 1 } } );
    const envelope_t ridge_x = Box( -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, { 45.0f, { 1, 0, 0 } } );
    const envelope_t turned = Box( -0.3f, 0.0f, -0.3f, 0.3f, 1.8f, 0.3f, { 30.0f, { 0, 1, 0 } } );
    const float corner = LowestX( turned );  // the turned body's corner nearest -x
    const std::vector<ShadowRow> rows = {
        { "cubes overlapping by 0.001: the full test accepts, the shadows keep it", UnitCube(), V( 0.999f, 0, 0 ),
          UnitCube(), true, false },
        { "an overlap of 0.0001 is within the slack: left to the full test", UnitCube(), V( 0.9999f, 0, 0 ),
          UnitCube(), false, false },
        { "touching faces: left to the full test", UnitCube(), V( 1.0f, 0, 0 ), UnitCube(), false, false },
        { "a gap of 0.01 along A's face: settled", UnitCube(), V( 1.01f, 0, 0 ), UnitCube(), false, true },
        { "a gap of 0.01 below B's face: settled", UnitCube(), V( 0.3f, -1.01f, 0.2f ), UnitCube(), false, true },
        { "ridges crossing by 0.01: kept", ridge_z, V( 0, h - 0.01f, 0 ), ridge_x, true, false },
        { "ridges 0.002 apart: only an edge axis separates, the shadows cannot tell", ridge_z,
          V( 0, h + 0.002f, 0 ), ridge_x, false, false },
        { "a turned corner 0.001 inside a cube's face: kept", turned, V( 1.0f - corner - 0.001f, 0.2f, 0.5f ),
          UnitCube(), true, false },
        { "the same corner 0.01 outside: settled on the cube's face", turned, V( 1.01f - corner, 0.2f, 0.5f ),
          UnitCube(), false, true },
        { "an empty envelope: the full test rejects, the shadows may too", UnitCube(), V( 0, 0, 0 ), envelope_t{},
          false, false },
    };
    for ( const ShadowRow &row : rows ) {
        EXPECT_EQ( row.collides, EnvelopeConvexCollision( &row.a, &row.offset, &row.b, nullptr ) ) << row.fault;
        if ( row.b.nb_vertices > 0 ) {
            EXPECT_EQ( row.shadowed, Shadowed( row.a, row.offset, row.b ) ) << row.fault;
        }
    }
    // Nothing that is not a number is ever settled by the shadows.
    const float nan = std::nanf( "" );
    EXPECT_FALSE( Shadowed( UnitCube(), V( nan, 5.0f, 0 ), UnitCube() ) );
    EXPECT_FALSE( Shadowed( Box( 0, 0, 0, nan, 1, 1 ), V( 5.0f, 0, 0 ), UnitCube() ) );
}

// The offsets along a line through the border of touching, from either side
// and at a few ulps around it (none when the pair does not overlap at the
// start of the line).
std::vector<vec3_t> BorderOffsets( const envelope_t &a, const envelope_t &b, vec3_t direction ) {
    auto at = [ & ]( float t ) { return V( direction.x * t, direction.y * t, direction.z * t ); };
    float inside = 0.0f;
    float outside = 8.0f;
    const vec3_t zero = V( 0, 0, 0 );
    if ( !EnvelopeConvexCollision( &a, &zero, &b, nullptr ) ) {
        return {};  // not overlapping at the start: no border along this line
    }
    for ( int i = 0; i < 40; i++ ) {
        const float middle = 0.5f * ( inside + outside );
        const vec3_t offset = at( middle );
        ( EnvelopeConvexCollision( &a, &offset, &b, nullptr ) ? inside : outside ) = middle;
    }
    std::vector<float> ts;
    float t = inside;
    for ( int i = 0; i < 40; i++ ) {
        ts.push_back( t );
        t = std::nextafter( t, 0.0f );
    }
    t = inside;
    for ( int i = 0; i < 40; i++ ) {
        t = std::nextafter( t, 100.0f );
        ts.push_back( t );
    }
    for ( float scale : { 0.9f, 0.99f, 0.999f, 0.9999f, 1.0001f, 1.001f, 1.01f, 1.1f, 1.5f } ) {
        ts.push_back( inside * scale );
    }
    std::vector<vec3_t> offsets;
    for ( float u : ts ) {
        offsets.push_back( at( u ) );
    }
    return offsets;
}

// Every pair on the border of touching: wherever the full test accepts, the
// shadows must keep the pair. One side is a turned box; the other a turned
// box too, or a piece of every block form of the catalogue (test below).
void SweepTheBorder( const envelope_t &a, const envelope_t &b, vec3_t direction, int32_t *checked,
                     int32_t *settled ) {
    for ( const vec3_t &offset : BorderOffsets( a, b, direction ) ) {
        const bool collides = EnvelopeConvexCollision( &a, &offset, &b, nullptr );
        const bool shadowed = Shadowed( a, offset, b );
        ASSERT_FALSE( collides && shadowed ) << "the shadows rejected a pair the full test accepts, offset "
                                             << offset.x << " " << offset.y << " " << offset.z;
        ( *checked )++;
        *settled += shadowed ? 1 : 0;
    }
}

angle_axis_t RandomTurn( std::mt19937 &random ) {
    std::uniform_real_distribution<float> unit( -1.0f, 1.0f );
    vec3_t axis = V( unit( random ), unit( random ), unit( random ) );
    float len = std::sqrt( axis.x * axis.x + axis.y * axis.y + axis.z * axis.z );
    if ( len < 0.1f ) {
        return angle_axis_t{ 0.0f, { 0, 1, 0 } };
    }
    // Some turns whole quarters: faces exactly parallel, the hardest case.
    const float angle = unit( random ) > 0.6f ? 90.0f * std::round( 2.0f * unit( random ) ) : 180.0f * unit( random );
    return angle_axis_t{ angle, { axis.x / len, axis.y / len, axis.z / len } };
}

vec3_t RandomDirection( std::mt19937 &random ) {
    std::uniform_real_distribution<float> unit( -1.0f, 1.0f );
    for ( ;; ) {
        vec3_t d = V( unit( random ), unit( random ), unit( random ) );
        float len = std::sqrt( d.x * d.x + d.y * d.y + d.z * d.z );
        if ( len > 0.1f && len <= 1.0f ) {
            // Now and then straight along an axis: face against face.
            if ( unit( random ) > 0.7f ) {
                const int k = (int)( 3.0f * ( 0.5f + 0.5f * unit( random ) ) ) % 3;
                return V( k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f );
            }
            return V( d.x / len, d.y / len, d.z / len );
        }
    }
}

TEST( EnvelopeShadows, NeverRejectATurnedBoxPairTheFullTestAccepts ) {
    std::mt19937 random( 97 );
    std::uniform_real_distribution<float> size( 0.02f, 3.0f );
    int32_t checked = 0;
    int32_t settled = 0;
    for ( int i = 0; i < 1500; i++ ) {
        // Long, flat and ordinary boxes around their origin, off centre too.
        const float ax = size( random ), ay = size( random ), az = size( random );
        const float bx = size( random ), by = size( random ), bz = size( random );
        const envelope_t a = Box( -0.5f * ax, -0.2f * ay, -0.5f * az, 0.5f * ax, 0.8f * ay, 0.5f * az,
                                  RandomTurn( random ) );
        const envelope_t b = Box( -0.5f * bx, -0.5f * by, -0.3f * bz, 0.5f * bx, 0.5f * by, 0.7f * bz,
                                  RandomTurn( random ) );
        ASSERT_NO_FATAL_FAILURE( SweepTheBorder( a, b, RandomDirection( random ), &checked, &settled ) );
    }
    EXPECT_GT( checked, 100000 );
    EXPECT_GT( settled, 1000 ) << "the shadows settle pairs a little beyond the border";
}

// Every block piece of the catalogue with its form: each form's envelope
// and its complement, where it has one.
std::vector<std::pair<int32_t, const envelope_t *>> BlockPieces() {
    std::vector<std::pair<int32_t, const envelope_t *>> pieces;
    for ( int32_t f = 0; f < CUBE_DEFS_QTY; f++ ) {
        for ( const envelope_t *piece : { &CubeDefsGet( f )->envelope, &CubeDefsGet( f )->complement_envelope } ) {
            if ( piece->nb_vertices != 0 ) {
                pieces.emplace_back( f, piece );
            }
        }
    }
    return pieces;
}

// The piece moved so that its centre is at the origin.
envelope_t CentredOnOrigin( const envelope_t &piece ) {
    const vec3_t centre = piece.center;
    envelope_t shifted = piece;
    for ( int v = 0; v < shifted.nb_vertices; v++ ) {
        shifted.vertices[ v ] = V( shifted.vertices[ v ].x - centre.x, shifted.vertices[ v ].y - centre.y,
                                   shifted.vertices[ v ].z - centre.z );
    }
    return shifted;
}

// The block pieces of the terrain test: every form's envelope and
// complement from the catalogue, against turned boxes on the border.
TEST_F( CollisionTest, ShadowsNeverRejectABlockPieceTheFullTestAccepts ) {
    std::mt19937 random( 971 );
    std::uniform_real_distribution<float> size( 0.05f, 2.0f );
    int32_t checked = 0;
    int32_t settled = 0;
    int32_t pieces = 0;
    for ( const auto &[ f, piece ] : BlockPieces() ) {
        pieces++;
        for ( int i = 0; i < 12; i++ ) {
            const float x = size( random ), y = size( random ), z = size( random );
            // Centred on the cell's middle, so that the sweep starts inside.
            const envelope_t body = Box( -0.5f * x, -0.5f * y, -0.5f * z, 0.5f * x, 0.5f * y, 0.5f * z,
                                         RandomTurn( random ) );
            // The body at centre + t d: shift the piece instead, the same pair.
            const envelope_t shifted = CentredOnOrigin( *piece );
            ASSERT_NO_FATAL_FAILURE( SweepTheBorder( body, shifted, RandomDirection( random ), &checked, &settled ) );
        }
    }
    EXPECT_GT( pieces, 20 );
    EXPECT_GT( checked, 10000 );
    EXPECT_GT( settled, 0 );
}

// --- Kept plans: the same answers as the full test, to the bit ------------------------

// The offsets a pair is asked at: the border along a few lines from the
// start (shifted by start), a cloud around it, and offsets no body should
// have but a strange push could give.
std::vector<vec3_t> AskedOffsets( const envelope_t &a, const envelope_t &shifted_b, vec3_t start,
                                  std::mt19937 &random ) {
    std::vector<vec3_t> offsets;
    for ( int line = 0; line < 3; line++ ) {
        for ( const vec3_t &o : BorderOffsets( a, shifted_b, RandomDirection( random ) ) ) {
            offsets.push_back( V( o.x + start.x, o.y + start.y, o.z + start.z ) );
        }
    }
    std::uniform_real_distribution<float> cloud( -1.5f, 1.5f );
    for ( int i = 0; i < 40; i++ ) {
        offsets.push_back( V( start.x + cloud( random ), start.y + cloud( random ), start.z + cloud( random ) ) );
    }
    const float inf = std::numeric_limits<float>::infinity();
    for ( vec3_t odd : { V( std::nanf( "" ), 0.5f, 0.5f ), V( 0.5f, inf, 0.5f ), V( -inf, 0.0f, 0.0f ),
                         V( 0.0f, 0.0f, 3.0e38f ), V( 0.0f, -0.0f, 0.0f ) } ) {
        offsets.push_back( odd );
    }
    return offsets;
}

// Every piece of the catalogue (the plain cube first, the piece the ground
// is made of) against bodies as the game turns them (upright, turned about
// y), turned any way, and turned by whole quarters: a plan that drops an
// edge axis, turns one the wrong way, places a face with the wrong offset
// or picks another deepest vertex answers differently somewhere here.
TEST_F( CollisionTest, KeptPlansAnswerAsTheFullTestForEveryPiece ) {
    std::mt19937 random( 4097 );
    std::uniform_real_distribution<float> size( 0.05f, 2.0f );
    std::uniform_real_distribution<float> yaw( -180.0f, 180.0f );
    int32_t asked = 0;
    int32_t collided = 0;
    int32_t pieces = 0;
    for ( const auto &[ f, piece ] : BlockPieces() ) {
        pieces++;
        const int bodies = f == FORM_FULL_CUBE ? 60 : 6;
        for ( int i = 0; i < bodies; i++ ) {
            const float x = size( random ), y = size( random ), z = size( random );
            angle_axis_t turn = RandomTurn( random );
            if ( i % 3 == 0 ) {
                turn = angle_axis_t{ yaw( random ), { 0, 1, 0 } };
            }
            // Standing on its base like a body, or around its middle.
            const float base = i % 2 == 0 ? 0.0f : -0.5f * y;
            const envelope_t body = Box( -0.5f * x, base, -0.5f * z, 0.5f * x, base + y, 0.5f * z, turn );
            const vec3_t centre = piece->center;
            const envelope_t shifted = CentredOnOrigin( *piece );
            for ( const vec3_t &offset : AskedOffsets( body, shifted, centre, random ) ) {
                const bool full = EnvelopeConvexCollision( &body, &offset, piece, nullptr );
                ASSERT_EQ( full, EnvelopeConvexCollisionKept( &body, &offset, piece ) )
                    << "form " << f << " body " << i << " offset " << offset.x << " " << offset.y << " "
                    << offset.z;
                asked++;
                collided += full ? 1 : 0;
            }
        }
    }
    EXPECT_GT( pieces, 20 );
    EXPECT_GT( asked, 50000 );
    EXPECT_GT( collided, asked / 5 );
    EXPECT_LT( collided, asked - asked / 5 );
}

// A kept plan belongs to the two shapes it was made for, byte for byte: a
// shape changed in place (the same address) or a shape that only hashes alike
// gets its own plan and its own answer. Expected answers worked out by hand.
TEST( EnvelopeConvexCollisionKept, APlanServesOnlyTheShapesItWasMadeFor ) {
    const envelope_t cube = UnitCube();
    const envelope_t slab = Box( 0, 0, 0, 1, 0.5f, 1 );  // the lower half of a cell
    const float r2 = std::sqrt( 2.0f );
    const float h = 0.5f * r2 + 0.5f * r2;
    const envelope_t ridge_z = Box( -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, { 45.0f, { 0, 0, 1 } } );
    const envelope_t ridge_x = Box( -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, { 45.0f, { 1, 0, 0 } } );
    envelope_t a = cube;
    envelope_t b = cube;  // changed in place between the rows
    struct Row {
        const char *fault;
        envelope_t a;
        envelope_t b;
        vec3_t offset;
        bool collides;
        int64_t plans_made;  // by this row
    };
    const std::vector<Row> rows = {
        { "a cube 0.6 above a cube overlaps it by 0.4", cube, cube, V( 0, 0.6f, 0 ), true, 1 },
        { "asked again at another offset: the same plan, separated by 0.1", cube, cube, V( 0, 1.1f, 0 ), false, 0 },
        { "the piece changed in place to a slab: 0.6 above it is 0.1 clear", cube, slab, V( 0, 0.6f, 0 ), false, 1 },
        { "0.4 above the slab overlaps it by 0.1", cube, slab, V( 0, 0.4f, 0 ), true, 0 },
        { "back to the cube in place: its plan is still kept", cube, cube, V( 0, 0.6f, 0 ), true, 0 },
        { "the body changed in place to a ridge: only an edge axis separates", ridge_z, ridge_x,
          V( 0, h + 0.002f, 0 ), false, 1 },
        { "ridges crossing by 0.01 collide", ridge_z, ridge_x, V( 0, h - 0.01f, 0 ), true, 0 },
        { "an empty piece never collides, and needs no plan", cube, envelope_t{}, V( 0.5f, 0.5f, 0.5f ), false, 0 },
    };
    for ( const Row &row : rows ) {
        a = row.a;
        b = row.b;
        const int64_t before = collision_block_plans_built;
        EXPECT_EQ( row.collides, EnvelopeConvexCollisionKept( &a, &row.offset, &b ) ) << row.fault;
        EXPECT_EQ( row.collides, EnvelopeConvexCollision( &a, &row.offset, &b, nullptr ) ) << row.fault;
        EXPECT_EQ( row.plans_made, collision_block_plans_built - before ) << row.fault;
    }
}

// Boxes square to the world against pieces square to it, at the very edge of
// touching: shapes that share exactly 2^-13 of depth collide, one float less
// does not. Each row is asked of a plan made for the pair and of the full
// test. Expected answers worked out by hand from that limit.
TEST( EnvelopeConvexCollisionKept, SquareBoxesAtTheEdgeOfTouching ) {
    const envelope_t cube = UnitCube();
    const envelope_t slab = Box( 0, 0, 0, 1, 0.5f, 1 );       // the lower half of a cell
    const envelope_t body = Box( -0.3f, 0, -0.3f, 0.3f, 1.8f, 0.3f );  // standing on its soles
    const float shared = 1.0f - 0.0001220703125f;               // 2^-13 of depth, exactly
    const float less = std::nextafter( shared, 2.0f );          // a float less of it
    struct Row {
        const char *what;
        const envelope_t *a;
        const envelope_t *b;
        vec3_t offset;
        bool collides;
    };
    const std::vector<Row> rows = {
        { "cube above a cube by 2^-13 less than its height", &cube, &cube, V( 0, shared, 0 ), true },
        { "a float higher", &cube, &cube, V( 0, less, 0 ), false },
        { "cube below a cube", &cube, &cube, V( 0, -shared, 0 ), true },
        { "a float lower", &cube, &cube, V( 0, -less, 0 ), false },
        { "cube beside a cube along x", &cube, &cube, V( shared, 0, 0 ), true },
        { "a float farther along x", &cube, &cube, V( less, 0, 0 ), false },
        { "cube beside a cube along -x", &cube, &cube, V( -shared, 0, 0 ), true },
        { "a float farther along -x", &cube, &cube, V( -less, 0, 0 ), false },
        { "cube beside a cube along z", &cube, &cube, V( 0, 0, shared ), true },
        { "a float farther along z", &cube, &cube, V( 0, 0, less ), false },
        { "cube beside a cube along -z", &cube, &cube, V( 0, 0, -shared ), true },
        { "a float farther along -z", &cube, &cube, V( 0, 0, -less ), false },
        { "cube on a slab by 2^-13", &cube, &slab, V( 0, 0.5f - 0.0001220703125f, 0 ), true },
        { "a float higher over the slab", &cube, &slab, V( 0, std::nextafter( 0.5f - 0.0001220703125f, 1.0f ), 0 ),
          false },
        { "a body standing on the cube's top", &body, &cube, V( 0.5f, 1.0f, 0.5f ), false },
        { "a body 2^-13 into the cube's top", &body, &cube, V( 0.5f, shared, 0.5f ), true },
        { "a body against the cube's face at x = 0", &body, &cube, V( -0.3f, 0.5f, 0.5f ), false },
        { "a body 2^-13 into that face", &body, &cube, V( -0.3f + 0.0001220703125f, 0.5f, 0.5f ), true },
        { "and a float less into it", &body, &cube, V( std::nextafter( -0.3f + 0.0001220703125f, -1.0f ), 0.5f, 0.5f ),
          false },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.collides, EnvelopeConvexCollisionKept( row.a, &row.offset, row.b ) ) << row.what;
        EXPECT_EQ( row.collides, EnvelopeConvexCollision( row.a, &row.offset, row.b, nullptr ) ) << row.what;
    }
}

TEST( ChunkDx, ImmediateNeighbours ) {
    struct Row {
        vec3i_t dx;
        bool immediate;
        int32_t index;
    };
    const std::vector<Row> rows = {
        { { 0, 0, 0 }, true, 13 },  { { -1, -1, -1 }, true, 0 }, { { 1, 1, 1 }, true, 26 },
        { { 1, 0, 0 }, true, 14 },  { { 0, -1, 1 }, true, 19 }, { { 2, 0, 0 }, false, -1 },
        { { 0, 0, -2 }, false, -1 }, { { 0, 7, 0 }, false, -1 },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.immediate, ChunkDxIsImmediateNeighbour( &row.dx ) ) << row.dx.x << row.dx.y << row.dx.z;
        if ( row.immediate ) {
            EXPECT_EQ( row.index, ChunkDxToNeighbourIdx( &row.dx ) );
        }
    }
}

// --- Motion against terrain -------------------------------------------------------------

class TerrainMotionTest : public CollisionTest {
  protected:
    void SetUp() override {
        CollisionTest::SetUp();
        Fill( 0, 15, 0, 47, 15, 47, Block( TR_TERRAIN_ROCK ) );  // ground, its top at y = 16
    }

    struct Outcome {
        int32_t result;
        vec3_t correction;
        vec3_t climb_target;
        float climb_fraction;
        int32_t neighbour;
        int32_t block;
    };

    Outcome Move( vec3_t position, vec3_t motion, bool step_up = true ) {
        Outcome o = { -1, V( 77, 77, 77 ), V( 77, 77, 77 ), 77.0f, -9, -9 };
        vec3_t target = V( position.x + motion.x, position.y + motion.y, position.z + motion.z );
        o.result = TerrainCollision( hood_, &motion, &o.correction, &body_, nullptr, &target, &o.neighbour, &o.block,
                                     step_up, &o.climb_target, &o.climb_fraction );
        return o;
    }

    // 0.5 wide, 1.5 high, its origin at the middle of its soles.
    envelope_t body_ = Box( -0.25f, 0.0f, -0.25f, 0.25f, 1.5f, 0.25f );
};

TEST_F( TerrainMotionTest, Falling ) {
    Outcome o = Move( V( 24, 17, 24 ), V( 0, -0.1f, 0 ) );
    EXPECT_EQ( COLLISION_RESULT_FREE, o.result ) << "free fall";
    EXPECT_EQ( 0.0f, o.correction.x );
    EXPECT_EQ( 0.0f, o.correction.y );

    o = Move( V( 24, 16.05f, 24 ), V( 0, -0.1f, 0 ) );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, o.result ) << "landing";
    EXPECT_EQ( 0.0f, o.correction.x );
    EXPECT_NEAR( 0.1f, o.correction.y, 1e-6 ) << "landing corrects by (0, -dy, 0)";
    EXPECT_EQ( 0.0f, o.correction.z );
    EXPECT_EQ( 13 - 3, o.neighbour ) << "the rock lies in the chunk under the centre";
    EXPECT_EQ( 7 + 16 * 15 + 256 * 7, o.block ) << "the first cell of the scan, (23, 15, 23)";
}

TEST_F( TerrainMotionTest, Steps ) {
    // A hovering body meets a one-block step whose top lies 0.3 above its
    // soles: climbed over several ticks.
    Fill( 25, 16, 0, 47, 16, 47, Block( TR_TERRAIN_ROCK ) );  // top at y = 17
    Outcome o = Move( V( 24.7f, 16.7f, 24 ), V( 0.1f, 0, 0 ) );
    ASSERT_EQ( COLLISION_RESULT_CLIMBED, o.result ) << "a 0.3 step is climbed";
    EXPECT_NEAR( 0.045f, o.correction.y, 1e-5 ) << "the first rise is 0.045";
    EXPECT_NEAR( 0.15f, o.climb_fraction, 0.002f ) << "0.045 of a 0.3 step";
    EXPECT_NEAR( 17.0f, o.climb_target.y, 0.6f / 256 ) << "the top of the step, to the bisection's resolution";
    EXPECT_GE( o.climb_target.y, 17.0f - 0.000123f ) << "the top is free";
    EXPECT_NEAR( 24.8f, o.climb_target.x, 1e-5 );
    EXPECT_NEAR( -0.1f * ( 1.0f - o.climb_fraction ), o.correction.x, 1e-5 )
        << "the horizontal motion held back in proportion";

    o = Move( V( 24.7f, 16.3f, 24 ), V( 0.1f, 0, 0 ) );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, o.result ) << "a 0.7 step is not climbed";
    EXPECT_NEAR( -0.1f, o.correction.x, 1e-6 );
    EXPECT_EQ( 0.0f, o.correction.y );

    o = Move( V( 24.7f, 16.7f, 24 ), V( 0.1f, 0, 0 ), false );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, o.result ) << "no climbing when step-up is not allowed";
    EXPECT_NEAR( -0.1f, o.correction.x, 1e-6 );

    // A small step (0.04): risen whole at once.
    o = Move( V( 24.7f, 16.96f, 24 ), V( 0.1f, 0, 0 ) );
    ASSERT_EQ( COLLISION_RESULT_CLIMBED, o.result );
    EXPECT_EQ( 1.0f, o.climb_fraction );
    EXPECT_NEAR( 0.04f, o.correction.y, 0.6f / 256 );
    EXPECT_NEAR( 0.0f, o.correction.x, 1e-6 );
}

TEST_F( TerrainMotionTest, SlidesStuckAndBadMotions ) {
    Fill( 25, 16, 0, 47, 19, 47, Block( TR_TERRAIN_ROCK ) );  // a wall four blocks high at x = 25
    Outcome o = Move( V( 24.7f, 17, 24 ), V( 0.1f, 0.05f, 0.1f ) );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, o.result ) << "sliding along the wall";
    EXPECT_NEAR( -0.1f, o.correction.x, 1e-6 );
    EXPECT_EQ( 0.0f, o.correction.y ) << "keeps its y motion";
    EXPECT_EQ( 0.0f, o.correction.z ) << "keeps its z motion";

    o = Move( V( 30, 17, 24 ), V( 0.1f, 0, 0 ) );
    EXPECT_EQ( COLLISION_RESULT_STUCK, o.result ) << "inside the wall nothing is free";
    EXPECT_EQ( 77.0f, o.correction.x ) << "a stuck result writes no correction";

    o = Move( V( 24, 17, 24 ), V( std::nanf( "" ), 0, 0 ) );
    EXPECT_EQ( COLLISION_RESULT_STUCK, o.result ) << "a NaN motion does not move";
    EXPECT_EQ( 77.0f, o.correction.x );
    o = Move( V( 24, 17, 24 ), V( 0, -std::numeric_limits<float>::infinity(), 0 ) );
    EXPECT_EQ( COLLISION_RESULT_STUCK, o.result ) << "an infinite motion does not move";

    o = Move( V( 24, 17, 24 ), V( 0, -1000.0f, 0 ) );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, o.result ) << "a fall far beyond the neighbourhood stops";
    EXPECT_EQ( 1000.0f, o.correction.y );
    EXPECT_EQ( -1, o.neighbour ) << "the target was beyond the 27 neighbours";
}

TEST_F( TerrainMotionTest, WhatOneMotionFoundFreeIsTestedAgainInTheNext ) {
    Fill( 25, 16, 0, 47, 19, 47, Block( TR_TERRAIN_ROCK ) );  // a wall four blocks high at x = 25
    // Into the wall at a slant: the place it stood and the slide along the
    // wall are found free on the way.
    Outcome o = Move( V( 24.7f, 16, 24 ), V( 0.1f, 0, 0.1f ) );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, o.result ) << "it slides along the wall";
    EXPECT_NEAR( -0.1f, o.correction.x, 1e-6 );
    EXPECT_EQ( 0.0f, o.correction.y );
    EXPECT_EQ( 0.0f, o.correction.z );

    // A block laid where it stood and where it slid: the same motion again
    // finds nothing free (up the wall and up the block is too high).
    Set( 24, 16, 24, Block( TR_TERRAIN_ROCK ) );
    o = Move( V( 24.7f, 16, 24 ), V( 0.1f, 0, 0.1f ) );
    EXPECT_EQ( COLLISION_RESULT_STUCK, o.result ) << "the block now fills what was free before";
    EXPECT_EQ( 77.0f, o.correction.x ) << "a stuck result writes no correction";
}

}  // namespace
