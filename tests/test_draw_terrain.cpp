// Terrain chunk meshes: the faces a chunk's blocks give per material and
// sub-texture, the faces that neighbours hide inside the chunk and across its
// six neighbours, the rules of hiding between block forms, the per-block
// brightness, the level's scale, blocks whose form the catalogue lacks, and
// the pixels a rock block gives through the standard program.
//
// Geometry is read back from the containers. In the game a material's three
// sub-textures share one texture, so faces are told apart by their
// brightness: top x 1.0, sides x 0.6, bottom x 0.4 of the block's own.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "c_draw_terrain.h"
#include "c_gal.h"
#include "c_main.h"
#include "cs_cube_manipulation.h"
#include "cs_process.h"
#include "cs_terrain.h"
#include "test_gal_layer_support.h"
#include "test_gal_support.h"
#include "test_gl_support.h"
#include "test_support.h"

namespace {

// Texture ids the tests give the seven terrain entries: material k's is 100 + k.
int32_t TextureOf( int32_t material ) {
    return 100 + material;
}

// The catalogue, and client.textures_terrain as the texture load leaves it:
// each entry holds one id three times.
class TerrainMeshTest : public ::testing::Test {
  protected:
    // The block catalogue is created once for the whole suite and shared by every test in it;
    // TearDownTestSuite destroys it after the last test.
    static void SetUpTestSuite() {
        TestCoreUp();
        MArrayInit( &app.blocks );
        ASSERT_EQ( SUCCESS, CubeDefsCreate() );
    }
    static void TearDownTestSuite() { CubeDefsDestroy(); }
    // Each test starts from a fresh textures_terrain in which every material's entry holds its own
    // id three times, so a test that calls SetEntry changes only its own copy.
    void SetUp() override {
        // Element size 12 is one entry of three int32 ids, 3 × 4 bytes.
        MArrayCreate( &client.textures_terrain, 12, NULL );
        for ( int32_t material = TR_TERRAIN_MIN; material <= TR_TERRAIN_MAX; material++ ) {
            SetEntry( material, TextureOf( material ), TextureOf( material ), TextureOf( material ) );
        }
    }
    // Destroy and then Init, so the array is left empty and ready for the next SetUp or for the
    // pixel suite, which creates it again.
    void TearDown() override {
        MArrayDestroy( &client.textures_terrain );
        MArrayInit( &client.textures_terrain );
    }
    // Materials count from 1, so material m's entry is entry m - 1. The array is grown with empty
    // entries until it has m entries, and then the three ids are written over that entry. Calling
    // it again for a material already present only overwrites.
    static void SetEntry( int32_t material, int32_t top, int32_t side, int32_t bottom ) {
        const int32_t entry[ 3 ] = { top, side, bottom };
        // On an empty array, material 3 appends three empty entries. When the array is already
        // long enough, the loop does nothing.
        while ( MArraySize( &client.textures_terrain ) < material ) {
            ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &client.textures_terrain, 1 ) );
        }
        // The index counts int32 values, not entries: material m starts at value 3 × (m - 1), the
        // top id of its entry.
        memcpy( &MARRAY_AT( &client.textures_terrain, int32_t, 3 * ( material - 1 ) ), entry, sizeof( entry ) );
    }
};

// 4096 block values, air unless set.
struct Chunk {
    // 4096 is 16 × 16 × 16. Every value starts as air, so a test sets only the blocks it needs.
    std::vector<int32_t> b = std::vector<int32_t>( 4096, TR_TERRAIN_AIR );
    // x runs fastest, then y, then z. For example, (3, 4, 5) is value 3 + 64 + 1280 = 1347.
    // Out-of-range coordinates are not checked.
    int32_t &at( int32_t x, int32_t y, int32_t z ) { return b[ x + 16 * y + 256 * z ]; }
    const int32_t *data() const { return b.data(); }
};

// Packs a block value with the material in the low byte, the form from bit 8 and the complement
// material from bit 16. For example, material 2 with form 1 and complement 0 gives 2 + 256 = 258.
// With the defaults, a block is a full cube with complement 0.
int32_t Block( int32_t material, int32_t form = FORM_FULL_CUBE, int32_t complement = 0 ) {
    return material | ( form << 8 ) | ( complement << 16 );
}

// One quad as drawn: the block it belongs to, the way it faces, its grey.
struct Face {
    // The texture id of the part the quad was read from.
    int32_t texture;
    // The block the quad belongs to, found by stepping from the quad's centre half a block back
    // inside.
    int32_t x, y, z;
    std::string facing;  // "-x", "+x", "-y", "+y", "-z", "+z"
    // The red channel of the quad's first vertex. Terrain vertices are grey, so this is the whole
    // brightness.
    float brightness;
};

// Every part's vertices read as quads (full cubes give nothing else). The
// catalogue winds faces clockwise seen from outside, so the outward normal is
// -((c1 - c0) x (c2 - c0)).
std::vector<Face> Faces( toc_t *toc, int32_t scale = 1 ) {
    // Reads every part's vertices in runs of four and gives one Face per quad. The facing is the
    // axis along which the outward normal is largest, with the normal's sign. The block is the
    // floor of the inward-shifted centre divided by the scale.
    std::vector<Face> faces;
    for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) {
        const tpt_t *part = &MARRAY_AT( &toc->tpts, tpt_t, p );
        const int32_t n = TptVertexCount( part );
        // Each quad is two triangles, so n vertices come with n / 4 × 6 indices. A single cube
        // gives 24 vertices and 36 indices.
        EXPECT_EQ( 0, n % 4 ) << "only quads expected";
        EXPECT_EQ( n / 4 * 6, TptIndexCount( part ) );
        // q + 3 < n skips a trailing run of fewer than four vertices; the check above has already
        // reported it.
        for ( int32_t q = 0; q + 3 < n; q += 4 ) {
            const vec3_t a = TptVertex( part, q )->position;
            const vec3_t b = TptVertex( part, q + 1 )->position;
            const vec3_t c = TptVertex( part, q + 2 )->position;
            const vec3_t d = TptVertex( part, q + 3 )->position;
            const float e1[ 3 ] = { b.x - a.x, b.y - a.y, b.z - a.z };
            const float e2[ 3 ] = { c.x - a.x, c.y - a.y, c.z - a.z };
            // The cross product negated, because the catalogue winds faces clockwise seen from
            // outside; without the minus every facing would come out reversed.
            const float out[ 3 ] = { -( e1[ 1 ] * e2[ 2 ] - e1[ 2 ] * e2[ 1 ] ), -( e1[ 2 ] * e2[ 0 ] - e1[ 0 ] * e2[ 2 ] ),
                                     -( e1[ 0 ] * e2[ 1 ] - e1[ 1 ] * e2[ 0 ] ) };
            // For an axis-aligned quad only one component of the normal is non-zero, so the
            // largest component names the facing axis.
            int32_t axis = 0;
            for ( int32_t k = 1; k < 3; k++ ) {
                if ( std::fabs( out[ k ] ) > std::fabs( out[ axis ] ) ) {
                    axis = k;
                }
            }
            const float sign = out[ axis ] > 0 ? 1.0f : -1.0f;
            float centre[ 3 ] = { ( a.x + b.x + c.x + d.x ) / 4, ( a.y + b.y + c.y + d.y ) / 4,
                                  ( a.z + b.z + c.z + d.z ) / 4 };
            // Moves the centre off the face plane into its block. The top of block (0, 0, 0) has
            // centre (0.5, 1, 0.5), which becomes (0.5, 0.5, 0.5) and floors to (0, 0, 0). At
            // scale 4, the +x face of block (1, 0, 0) has centre (8, 2, 2), which becomes (6, 2,
            // 2), then (1.5, 0.5, 0.5) after dividing by 4, so (1, 0, 0).
            centre[ axis ] -= sign * 0.5f * (float)scale;
            Face face;
            face.texture = part->texture_id;
            // floor rather than truncation, so a centre just below zero would land in block -1,
            // not 0.
            face.x = (int32_t)std::floor( centre[ 0 ] / (float)scale );
            face.y = (int32_t)std::floor( centre[ 1 ] / (float)scale );
            face.z = (int32_t)std::floor( centre[ 2 ] / (float)scale );
            // "xyz"[axis] picks the axis letter, so axis 1 with a positive sign gives "+y".
            face.facing = std::string( sign > 0 ? "+" : "-" ) + "xyz"[ axis ];
            face.brightness = TptVertex( part, q )->color[ 0 ];
            faces.push_back( face );
        }
    }
    return faces;
}

// Total vertices over every part. The tests use it to show that a container got nothing at all.
int32_t VertexCount( toc_t *toc ) {
    int32_t n = 0;
    for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) {
        n += TptVertexCount( &MARRAY_AT( &toc->tpts, tpt_t, p ) );
    }
    return n;
}

// Matches on position and facing only; texture and brightness are checked separately where a test
// needs them.
bool HasFace( const std::vector<Face> &faces, int32_t x, int32_t y, int32_t z, const char *facing ) {
    return std::any_of( faces.begin(), faces.end(), [&]( const Face &f ) {
        return f.x == x && f.y == y && f.z == z && f.facing == facing;
    } );
}

// Both containers as the mesh builder fills them: terrain 3..7, water 2.
struct ChunkMeshes {
    TestToc terrain;
    TestToc water;
};

// Fills both containers from one chunk, as the game does: the terrain pass takes materials rock
// through wood, and the water pass takes water alone. Without neighbours, all six slots are null,
// and the rock-at-x = 15 case shows that a null neighbour is read as air.
void BuildMeshes( ChunkMeshes *meshes, const Chunk &chunk, const int32_t *const neighbours[ 6 ] = nullptr,
                  int32_t scale = 1 ) {
    const int32_t *none[ 6 ] = { nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    // none stands in for a null neighbours argument, so RenderChunk is always given six slots.
    const int32_t *const *n = neighbours != nullptr ? neighbours : none;
    ASSERT_EQ( SUCCESS, RenderChunk( &meshes->terrain, chunk.data(), TR_TERRAIN_ROCK, TR_TERRAIN_WOOD, n, scale ) );
    ASSERT_EQ( SUCCESS, RenderChunk( &meshes->water, chunk.data(), TR_TERRAIN_WATER, TR_TERRAIN_WATER, n, scale ) );
}

// --- Whole chunks ------------------------------------------------------------------

TEST_F( TerrainMeshTest, AnAirChunkAddsNoGeometry ) {
    // An all-air chunk must leave both containers with no vertices, not even empty quads.
    ChunkMeshes meshes;
    BuildMeshes( &meshes, Chunk() );
    EXPECT_EQ( 0, VertexCount( &meshes.terrain ) );
    EXPECT_EQ( 0, VertexCount( &meshes.water ) );
}

TEST_F( TerrainMeshTest, OneRockBlockHasItsSixFacesWithTheRockTexture ) {
    Chunk chunk;
    chunk.at( 0, 0, 0 ) = Block( TR_TERRAIN_ROCK );
    ChunkMeshes meshes;
    BuildMeshes( &meshes, chunk );
    EXPECT_EQ( 0, VertexCount( &meshes.water ) );
    const std::vector<Face> faces = Faces( &meshes.terrain );
    // With no neighbours and air all around, each of the six sides is exposed.
    ASSERT_EQ( 6u, faces.size() );
    struct expected_t {
        const char *facing;
        float brightness;
    };
    // 0.909375 is the block's own brightness, T[0] = 3: 3 / 320 + 0.9.
    const expected_t expected[] = { { "+y", 0.909375f }, { "-x", 0.545625f }, { "+x", 0.545625f },
                                    { "-z", 0.545625f }, { "+z", 0.545625f }, { "-y", 0.36375f } };
    // Sides are 0.6 and the bottom 0.4 of the block's own 0.909375: 0.909375 × 0.6 = 0.545625 and
    // 0.909375 × 0.4 = 0.36375.
    for ( const expected_t &e : expected ) {
        SCOPED_TRACE( e.facing );
        const auto found = std::find_if( faces.begin(), faces.end(), [&]( const Face &f ) { return f.facing == e.facing; } );
        ASSERT_NE( faces.end(), found );
        EXPECT_EQ( 0, found->x + found->y + found->z ) << "the face of block (0, 0, 0)";
        EXPECT_NEAR( e.brightness, found->brightness, 1e-6 );
        EXPECT_EQ( TextureOf( TR_TERRAIN_ROCK ), found->texture ) << "entry 2 of the terrain textures";
    }
}

// Rock's entry is given three distinct ids, so each face's part shows which sub-texture it used:
// +y takes the top id, -y the bottom id and the four sides the side id.
TEST_F( TerrainMeshTest, EachSubTextureTakesItsOwnIdOfTheMaterialsEntry ) {
    SetEntry( TR_TERRAIN_ROCK, 21, 22, 23 );
    Chunk chunk;
    chunk.at( 3, 4, 5 ) = Block( TR_TERRAIN_ROCK );
    ChunkMeshes meshes;
    BuildMeshes( &meshes, chunk );
    const std::vector<Face> faces = Faces( &meshes.terrain );
    ASSERT_EQ( 6u, faces.size() );
    for ( const Face &f : faces ) {
        SCOPED_TRACE( f.facing );
        const int32_t expected = f.facing == "+y" ? 21 : f.facing == "-y" ? 23 : 22;
        EXPECT_EQ( expected, f.texture );
    }
    // Parts in order of first use: materials 3 to 7, each top, side, bottom.
    std::vector<int32_t> order;
    // The other materials have no blocks here and still appear, each once, because their three
    // sub-textures share one id. That makes seven parts: three for rock and one each for four
    // others.
    for ( int32_t p = 0; p < meshes.terrain.Parts(); p++ ) {
        order.push_back( meshes.terrain.Part( p )->texture_id );
    }
    EXPECT_EQ( ( std::vector<int32_t>{ 21, 22, 23, 104, 105, 106, 107 } ), order );
}

// The counts follow from six faces per block less the hidden ones. Two rocks give 12 - 2 = 10.
// Rock beside water keeps all 6 rock faces, while the water loses its face toward the rock,
// leaving 5. A hiding rock in the +x chunk takes the x = 15 rock down to 5.
TEST_F( TerrainMeshTest, NeighboursHideTheFacesBetweenThem ) {
    struct placed_t {
        int32_t x, y, z, value;
    };
    struct face_t {
        int32_t x, y, z;
        const char *facing;
    };
    struct case_t {
        const char *fault;
        std::vector<placed_t> blocks;
        int32_t plus_x_rock_y;  // -1: no +x chunk; else a +x chunk with rock at (0, y, 9)
        bool water;             // read the water container, else the terrain one
        size_t count;
        std::vector<face_t> present;
        std::vector<face_t> absent;
    };
    const int32_t rock = Block( TR_TERRAIN_ROCK );
    const int32_t water = Block( TR_TERRAIN_WATER );
    const case_t cases[] = {
        { "two rock blocks side by side: the two faces between them are left out",
          { { 0, 0, 0, rock }, { 1, 0, 0, rock } }, -1, false, 10, {}, { { 0, 0, 0, "+x" }, { 1, 0, 0, "-x" } } },
        { "rock beside water: the rock face toward the water is drawn (water is not solid)",
          { { 0, 0, 0, rock }, { 1, 0, 0, water } }, -1, false, 6, { { 0, 0, 0, "+x" } }, {} },
        { "rock beside water: the water face toward the rock is not (rock is solid)",
          { { 0, 0, 0, rock }, { 1, 0, 0, water } }, -1, true, 5, {}, { { 1, 0, 0, "-x" } } },
        { "two water blocks one above the other: no face between them",
          { { 7, 7, 7, water }, { 7, 8, 7, water } }, -1, true, 10, {}, { { 7, 7, 7, "+y" }, { 7, 8, 7, "-y" } } },
        { "rock at x = 15 with no +x chunk: the absent block is air",
          { { 15, 3, 9, rock } }, -1, false, 6, { { 15, 3, 9, "+x" } }, {} },
        { "rock at x = 15 with rock at (0, y, z) of the +x chunk: hidden",
          { { 15, 3, 9, rock } }, 3, false, 5, {}, { { 15, 3, 9, "+x" } } },
        { "rock at x = 15 with the +x chunk's rock on another row: drawn",
          { { 15, 3, 9, rock } }, 4, false, 6, { { 15, 3, 9, "+x" } }, {} },
    };
    // Each case builds a fresh chunk, and a +x chunk only when plus_x_rock_y is 0 or more.
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        Chunk chunk;
        for ( const placed_t &p : c.blocks ) {
            chunk.at( p.x, p.y, p.z ) = p.value;
        }
        Chunk plus_x;
        const int32_t *neighbours[ 6 ] = { nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
        if ( c.plus_x_rock_y >= 0 ) {
            // z is 9 to match the own blocks at z = 9, so y alone decides whether the neighbour
            // sits directly across.
            plus_x.at( 0, c.plus_x_rock_y, 9 ) = rock;
            neighbours[ TERRAIN_NEIGHBOUR_PLUS_X ] = plus_x.data();
        }
        ChunkMeshes meshes;
        BuildMeshes( &meshes, chunk, neighbours );
        // Only the chosen container is read; the other pass's faces do not enter the count.
        const std::vector<Face> faces = Faces( c.water ? &meshes.water : &meshes.terrain );
        EXPECT_EQ( c.count, faces.size() );
        for ( const face_t &f : c.present ) {
            EXPECT_TRUE( HasFace( faces, f.x, f.y, f.z, f.facing ) ) << f.facing << " of " << f.x << ", " << f.y;
        }
        for ( const face_t &f : c.absent ) {
            EXPECT_FALSE( HasFace( faces, f.x, f.y, f.z, f.facing ) ) << f.facing << " of " << f.x << ", " << f.y;
        }
    }
}

// For each side, three builds: rock in the face's neighbour at the own block's position, which
// must not hide the face; solid rock in the five other neighbours, none of which may hide it; and
// rock at the mirrored position, which must hide it. For example, the +x face of (15, 3, 9) reads
// (0, 3, 9) of the +x chunk.
TEST_F( TerrainMeshTest, EachBorderReadsTheMirroredBlockOfItsOwnNeighbour ) {
    struct case_t {
        const char *facing;
        int32_t slot;
        int32_t own[ 3 ];       // the rock on the chunk's border
        int32_t mirrored[ 3 ];  // the neighbour's block across that face
    };
    const case_t cases[] = {
        { "-x", TERRAIN_NEIGHBOUR_MINUS_X, { 0, 3, 9 }, { 15, 3, 9 } },
        { "+x", TERRAIN_NEIGHBOUR_PLUS_X, { 15, 3, 9 }, { 0, 3, 9 } },
        { "-y", TERRAIN_NEIGHBOUR_MINUS_Y, { 3, 0, 9 }, { 3, 15, 9 } },
        { "+y", TERRAIN_NEIGHBOUR_PLUS_Y, { 3, 15, 9 }, { 3, 0, 9 } },
        { "-z", TERRAIN_NEIGHBOUR_MINUS_Z, { 3, 9, 0 }, { 3, 9, 15 } },
        { "+z", TERRAIN_NEIGHBOUR_PLUS_Z, { 3, 9, 15 }, { 3, 9, 0 } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.facing );
        Chunk chunk;
        chunk.at( c.own[ 0 ], c.own[ 1 ], c.own[ 2 ] ) = Block( TR_TERRAIN_ROCK );
        // Rock everywhere in the five other neighbours and, in the face's own
        // neighbour, on the own block's position (not the mirrored one).
        Chunk solid;
        std::fill( solid.b.begin(), solid.b.end(), Block( TR_TERRAIN_ROCK ) );
        Chunk decoy;
        decoy.at( c.own[ 0 ], c.own[ 1 ], c.own[ 2 ] ) = Block( TR_TERRAIN_ROCK );
        // Every slot is written in each of the three loops below, so no value from a previous
        // build or case carries over.
        const int32_t *neighbours[ 6 ];
        for ( int32_t s = 0; s < 6; s++ ) {
            neighbours[ s ] = s == c.slot ? decoy.data() : nullptr;
        }
        {
            ChunkMeshes meshes;
            BuildMeshes( &meshes, chunk, neighbours );
            const std::vector<Face> faces = Faces( &meshes.terrain );
            EXPECT_EQ( 6u, faces.size() ) << "the block at the own position does not face it";
            EXPECT_TRUE( HasFace( faces, c.own[ 0 ], c.own[ 1 ], c.own[ 2 ], c.facing ) );
        }
        // The face's own slot is left null, so its side is air and the other five slots are
        // checked on their own.
        for ( int32_t s = 0; s < 6; s++ ) {
            neighbours[ s ] = s == c.slot ? nullptr : solid.data();
        }
        {
            ChunkMeshes meshes;
            BuildMeshes( &meshes, chunk, neighbours );
            EXPECT_EQ( 6u, Faces( &meshes.terrain ).size() ) << "the other neighbours face other sides";
        }
        // across holds only the mirrored block, so exactly the one face toward it may disappear,
        // giving 5.
        Chunk across;
        across.at( c.mirrored[ 0 ], c.mirrored[ 1 ], c.mirrored[ 2 ] ) = Block( TR_TERRAIN_ROCK );
        for ( int32_t s = 0; s < 6; s++ ) {
            neighbours[ s ] = s == c.slot ? across.data() : nullptr;
        }
        {
            ChunkMeshes meshes;
            BuildMeshes( &meshes, chunk, neighbours );
            const std::vector<Face> faces = Faces( &meshes.terrain );
            EXPECT_EQ( 5u, faces.size() );
            EXPECT_FALSE( HasFace( faces, c.own[ 0 ], c.own[ 1 ], c.own[ 2 ], c.facing ) );
        }
    }
}

// --- Hiding between forms ------------------------------------------------------------

// Forms of the catalogue the rows use, as its tables draw them.
constexpr int32_t kSlab = 1;         // the lower half; its complement the upper half
constexpr int32_t kWallAtMinusX = 11;  // a ramp rising to the x = 0 side, which it fills
constexpr int32_t kWallAtPlusX = 10;   // the mirror: its complement fills the x = 0 side
constexpr int32_t kRampToPlusZ = 12;   // a ramp rising to z = 1: its x = 0 side cut on the diagonal

// Reads entry form of a covering table and keeps bit 0x02, the +x side bit as the tests below use
// it. The result is 0 or 2, not 0 or 1.
int32_t CoveredBit( const MArray *table, int32_t form ) {
    return MARRAY_AT( table, int32_t, form ) & 0x02;
}

// Each row draws one part of the own block against one neighbour block and compares the result
// with GalAddCube given the expected mask. The side rows' masks 0x133 and 0x131 differ only in
// 0x02, the +x face, so a hidden face shows as 12 vertices instead of 16. 0x48 and 0x84 add one
// inner quad, 4 vertices, to 0x08 and 0x04.
TEST_F( TerrainMeshTest, TheFirstHidingRuleThatAppliesDecides ) {
    // The own part sits at (15, 4, 9), its neighbour at (0, 4, 9) of the +x
    // chunk, which is never drawn; every other block around is air. Expected:
    // the part's faces for the mask as the emitter gives them (0x02 cleared
    // when the +x face is hidden, the inner bits when the other part is
    // solid), and the count of vertices that makes.
    struct case_t {
        const char *rule;
        int32_t own;        // block value
        int32_t material;   // the pass
        int32_t sub_texture;
        int32_t neighbour;  // block value
        int32_t mask;       // what the part is drawn with
        int32_t vertices;
    };
    const int32_t air = TR_TERRAIN_AIR, water = TR_TERRAIN_WATER, rock = TR_TERRAIN_ROCK, soil = TR_TERRAIN_SOIL;
    const int32_t side = TERRAIN_SUB_TEXTURE_SIDE, top = TERRAIN_SUB_TEXTURE_TOP, bottom = TERRAIN_SUB_TEXTURE_BOTTOM;
    const case_t cases[] = {
        // Four side quads of a full cube, or three.
        { "1: a full cube hides when of the own material", Block( water ), water, side, Block( water ), 0x131, 12 },
        { "1: a full cube of air does not, whatever its complement byte says", Block( water ), water, side,
          Block( air, FORM_FULL_CUBE, water ), 0x133, 16 },
        { "1: a full cube of water does not hide rock", Block( rock ), rock, side, Block( water ), 0x133, 16 },
        { "2: a block solid in both parts hides any face", Block( water ), water, side, Block( rock, kSlab, soil ),
          0x131, 12 },
        { "3: the neighbour's form covers the face and is of the own material", Block( water ), water, side,
          Block( water, kWallAtMinusX, air ), 0x131, 12 },
        { "3: ... and is air: drawn", Block( water ), water, side, Block( air, kWallAtMinusX, water ), 0x133, 16 },
        { "4: the neighbour's complement covers the face and is of the own material", Block( water ), water, side,
          Block( air, kWallAtPlusX, water ), 0x131, 12 },
        { "4: ... and is air: drawn", Block( water ), water, side, Block( water, kWallAtPlusX, air ), 0x133, 16 },
        { "5: a solid part shows a face no single solid part covers", Block( rock ), rock, side,
          Block( soil, kRampToPlusZ, water ), 0x133, 16 },
        // The slab's four half sides.
        { "6: a fluid part's side that is not full stays drawn", Block( water, kSlab, air ), water, side,
          Block( rock, kRampToPlusZ, water ), 0x133, 16 },
        { "7: one solid part, the other of the own material: hidden", Block( water ), water, side,
          Block( rock, kRampToPlusZ, water ), 0x131, 12 },
        { "7: one solid part, the other air: drawn", Block( water ), water, side, Block( rock, kRampToPlusZ, air ),
          0x133, 16 },
        { "8: the complement solid, the form of the own material: hidden", Block( water ), water, side,
          Block( water, kRampToPlusZ, rock ), 0x131, 12 },
        { "9: neither part solid: drawn", Block( water ), water, side, Block( water, kRampToPlusZ, air ), 0x133, 16 },
        // The upper half's four half sides, or three.
        { "the complement is drawn with its own tables: the neighbour's complement covers it",
          Block( air, kSlab, water ), water, side, Block( air, kSlab, water ), 0x131, 12 },
        // The slab's inner face looks up (top texture); its complement's down.
        { "a partial block drawn for its form against a solid complement has no inner face",
          Block( water, kSlab, rock ), water, top, Block( air ), 0x08, 0 },
        { "... against an air complement it has it", Block( water, kSlab, air ), water, top, Block( air ), 0x48, 4 },
        { "... and so has its complement against an air form", Block( air, kSlab, water ), water, bottom, Block( air ),
          0x84, 4 },
        { "... but not against a solid form", Block( soil, kSlab, water ), water, bottom, Block( air ), 0x04, 0 },
    };
    // The rows' premises, read from the catalogue.
    const block_def_t *cube = CubeDefsGet( FORM_FULL_CUBE );
    const block_def_t *slab = CubeDefsGet( kSlab );
    // These premises check the catalogue facts each row relies on, so if the tables change, the
    // cause is reported here instead of as a puzzling row failure below.
    ASSERT_TRUE( CoveredBit( &cube->covered_by_ff, kWallAtMinusX ) ) << "the wall's form covers a full side";
    ASSERT_FALSE( CoveredBit( &cube->covered_by_fc, kWallAtMinusX ) );
    ASSERT_FALSE( CoveredBit( &cube->covered_by_ff, kWallAtPlusX ) );
    ASSERT_TRUE( CoveredBit( &cube->covered_by_fc, kWallAtPlusX ) ) << "the mirror's complement does";
    ASSERT_FALSE( CoveredBit( &cube->covered_by_ff, kRampToPlusZ ) ) << "half a side covers no full side";
    ASSERT_FALSE( CoveredBit( &cube->covered_by_fc, kRampToPlusZ ) );
    ASSERT_FALSE( CoveredBit( &slab->covered_by_ff, kRampToPlusZ ) ) << "nor the lower half of one";
    ASSERT_FALSE( CoveredBit( &slab->covered_by_fc, kRampToPlusZ ) );
    ASSERT_FALSE( slab->full_sides & 0x02 ) << "the slab's +x side is half";
    ASSERT_TRUE( cube->full_sides & 0x02 );
    ASSERT_FALSE( CoveredBit( &slab->covered_by_cf, kSlab ) ) << "a lower half covers no upper half";
    ASSERT_TRUE( CoveredBit( &slab->covered_by_cc, kSlab ) ) << "an upper half covers an upper half";
    // The own block always sits at (15, 4, 9) and its neighbour at (0, 4, 9) of the +x chunk, so
    // only the +x face can be hidden. That +x chunk is never drawn itself.
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.rule );
        Chunk chunk;
        chunk.at( 15, 4, 9 ) = c.own;
        Chunk plus_x;
        plus_x.at( 0, 4, 9 ) = c.neighbour;
        // Slot 1 holds the +x chunk here, as it does in the unknown-form test below.
        const int32_t *neighbours[ 6 ] = { nullptr, plus_x.data(), nullptr, nullptr, nullptr, nullptr };
        TestToc drawn;
        // Both containers are set to draw into texture 1, so Part(0) of each holds the quads being
        // compared.
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &drawn, 1 ) );
        // RenderCubes is called directly for one material and one sub-texture at brightness factor
        // 1.0 and scale 1, so the part holds only that sub-texture's quads.
        ASSERT_EQ( SUCCESS, RenderCubes( &drawn, chunk.data(), c.material, c.sub_texture, 1.0f, neighbours, 1 ) );
        TestToc expected;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &expected, 1 ) );
        // True when the own block's form part is of the pass's material. For Block(air, kSlab,
        // water) in the water pass it is false, and the complement is the part being drawn.
        const bool own_part = TR_BLOCK_MATERIAL( c.own ) == (uint32_t)c.material;
        // T[(4 + 15 * 15 + 9 * 9) mod 32] = T[22] = 25.
        ASSERT_EQ( SUCCESS, GalAddCube( &expected, 15, 4, 9, 0.978125f, c.mask, 1.0f, (int32_t)TR_BLOCK_FORM( c.own ), 1,
                                        own_part ) );
        // The vertex count is checked first, so a mismatch reports numbers before the whole-part
        // comparison.
        EXPECT_EQ( c.vertices, TptVertexCount( drawn.Part( 0 ) ) );
        EXPECT_TRUE( tpt_tIsEqual( expected.Part( 0 ), drawn.Part( 0 ) ) )
            << TptVertexCount( drawn.Part( 0 ) ) << " vertices drawn, " << TptVertexCount( expected.Part( 0 ) )
            << " expected";
    }
}

// --- Brightness and scale --------------------------------------------------------------

TEST_F( TerrainMeshTest, BrightnessFollowsTheTableByPosition ) {
    struct case_t {
        int32_t x, y, z;
        float brightness;  // T[(y + 15 x + 9 z) mod 32] / 320 + 0.9
    };
    const case_t cases[] = {
        { 0, 0, 0, 0.909375f },   // T[0] = 3
        { 1, 0, 0, 0.9625f },     // T[15] = 20
        { 0, 1, 0, 0.90625f },    // T[1] = 2
        { 0, 0, 1, 0.9f },        // T[9] = 0
        { 2, 0, 0, 0.940625f },   // T[30] = 13
        { 3, 0, 0, 0.93125f },    // T[45 mod 32 = 13] = 10
        { 0, 20, 0, 0.996875f },  // T[20] = 31
        { 15, 15, 15, 0.9875f },  // T[375 mod 32 = 23] = 28
    };
    // FLOAT_EQ, not exact equality, since each value is a table entry divided by 320 plus 0.9 in
    // float.
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( testing::Message() << c.x << ", " << c.y << ", " << c.z );
        EXPECT_FLOAT_EQ( c.brightness, TerrainBlockBrightness( c.x, c.y, c.z ) );
    }
    // Through the mesh: the top faces of two rock blocks.
    Chunk chunk;
    chunk.at( 0, 0, 0 ) = Block( TR_TERRAIN_ROCK );
    chunk.at( 1, 0, 0 ) = Block( TR_TERRAIN_ROCK );
    ChunkMeshes meshes;
    BuildMeshes( &meshes, chunk );
    for ( const Face &f : Faces( &meshes.terrain ) ) {
        if ( f.facing == "+y" ) {
            EXPECT_FLOAT_EQ( f.x == 0 ? 0.909375f : 0.9625f, f.brightness ) << "top of block " << f.x;
        }
    }
}

// At scale 4, block (1, 0, 0) spans x from 4 to 8 and y and z from 0 to 4. Its 24 vertices are six
// faces of four.
TEST_F( TerrainMeshTest, AtLevelTwoABlockIsPlacedAndSizedByFour ) {
    Chunk chunk;
    chunk.at( 1, 0, 0 ) = Block( TR_TERRAIN_ROCK );
    ChunkMeshes meshes;
    BuildMeshes( &meshes, chunk, nullptr, 4 );
    const tpt_t *part = meshes.terrain.Part( 0 );
    ASSERT_EQ( 24, TptVertexCount( part ) );
    // The bounds start far outside any vertex, so the first vertex sets both of them.
    float low[ 3 ] = { 1e9f, 1e9f, 1e9f }, high[ 3 ] = { -1e9f, -1e9f, -1e9f };
    for ( int32_t i = 0; i < TptVertexCount( part ); i++ ) {
        const vec3_t p = TptVertex( part, i )->position;
        const float v[ 3 ] = { p.x, p.y, p.z };
        for ( int32_t k = 0; k < 3; k++ ) {
            low[ k ] = std::min( low[ k ], v[ k ] );
            high[ k ] = std::max( high[ k ], v[ k ] );
        }
    }
    EXPECT_EQ( ( std::vector<float>{ 4, 0, 0, 8, 4, 4 } ),
               ( std::vector<float>{ low[ 0 ], low[ 1 ], low[ 2 ], high[ 0 ], high[ 1 ], high[ 2 ] } ) );
    // Faces is given the same scale, so the half-block step is 2 and the centres are divided by 4
    // before flooring.
    const std::vector<Face> faces = Faces( &meshes.terrain, 4 );
    EXPECT_TRUE( HasFace( faces, 1, 0, 0, "+y" ) ) << "the faces of block (1, 0, 0)";
    EXPECT_EQ( 6u, faces.size() );
}

// --- Values from the server ---------------------------------------------------------------

TEST_F( TerrainMeshTest, AFormOutsideTheCatalogueIsAirWithOneLogLine ) {
    struct case_t {
        const char *where;
        bool in_neighbour;
        int32_t value;
        const char *log;
    };
    // Every form outside the catalogue is drawn as air, whether it sits in the chunk or in a
    // neighbour, and is logged. Materials that match no pass are treated as air silently.
    const case_t cases[] = {
        { "form 200 in the chunk", false, Block( TR_TERRAIN_ROCK, 200, TR_TERRAIN_ROCK ),
          "Chunk mesh: 1 block(s) with a form outside the catalogue drawn as air.\n" },
        { "form 106, the first past the catalogue", false, Block( TR_TERRAIN_ROCK, CUBE_DEFS_QTY, TR_TERRAIN_SOIL ),
          "Chunk mesh: 1 block(s) with a form outside the catalogue drawn as air.\n" },
        { "form 200 in the +x chunk", true, Block( TR_TERRAIN_ROCK, 200, TR_TERRAIN_ROCK ),
          "Chunk mesh: 1 block(s) with a form outside the catalogue drawn as air.\n" },
        { "material 9 matches no pass and hides nothing, and is no fault", false, Block( 9 ), "" },
        { "material 0 likewise", true, Block( 0 ), "" },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.where );
        // Each case opens the log with "w", which truncates it, so every case reads back only its
        // own line.
        const std::string path = TestTempDir() + "/client.log";
        client.log_file = fopen( path.c_str(), "w" );
        ASSERT_NE( nullptr, client.log_file );
        // Rock at (14, 2, 2) beside the value at (15, 2, 2), or at (15, 2, 2)
        // beside the value at (0, 2, 2) of the +x chunk.
        Chunk chunk;
        Chunk plus_x;
        const int32_t rock_x = c.in_neighbour ? 15 : 14;
        chunk.at( rock_x, 2, 2 ) = Block( TR_TERRAIN_ROCK );
        ( c.in_neighbour ? plus_x.at( 0, 2, 2 ) : chunk.at( 15, 2, 2 ) ) = c.value;
        const int32_t *neighbours[ 6 ] = { nullptr, plus_x.data(), nullptr, nullptr, nullptr, nullptr };
        TestToc terrain;
        ASSERT_EQ( SUCCESS, RenderChunk( &terrain, chunk.data(), TR_TERRAIN_ROCK, TR_TERRAIN_WOOD, neighbours, 1 ) );
        // The file is closed before it is read, so the line has been flushed and the test's handle
        // is gone before the next case opens it again.
        fclose( client.log_file );
        client.log_file = nullptr;
        const std::vector<Face> faces = Faces( &terrain );
        // The rock keeps its +x face, so the unknown block hid nothing.
        EXPECT_EQ( 6u, faces.size() ) << "the rock alone, whole";
        EXPECT_TRUE( HasFace( faces, rock_x, 2, 2, "+x" ) );
        EXPECT_EQ( c.log, TestReadFile( path ) );
    }
}

// When a counter is passed, RenderChunk adds to it instead of logging. The two passes over the
// same chunk each meet three unknown blocks, giving 6. The caller then logs once with the count it
// chooses.
TEST_F( TerrainMeshTest, ARebuildInTwoCallsCountsItsUnknownFormsForOneLine ) {
    const std::string path = TestTempDir() + "/client.log";
    client.log_file = fopen( path.c_str(), "w" );
    ASSERT_NE( nullptr, client.log_file );
    Chunk chunk;
    chunk.at( 1, 1, 1 ) = Block( TR_TERRAIN_WATER, 150, TR_TERRAIN_ROCK );
    chunk.at( 2, 1, 1 ) = Block( TR_TERRAIN_ROCK, 255, TR_TERRAIN_AIR );
    Chunk minus_y;
    minus_y.at( 4, 15, 4 ) = Block( TR_TERRAIN_ROCK, 106, TR_TERRAIN_ROCK );
    // The block at y = 14 is not on the -y neighbour's layer facing the chunk (y = 15), so it is
    // never read or counted.
    minus_y.at( 4, 14, 4 ) = Block( TR_TERRAIN_ROCK, 106, TR_TERRAIN_ROCK );  // not on the facing layer
    const int32_t *neighbours[ 6 ] = { nullptr, nullptr, minus_y.data(), nullptr, nullptr, nullptr };
    int32_t unknown = 0;
    TestToc terrain, water;
    ASSERT_EQ( SUCCESS, RenderChunk( &terrain, chunk.data(), TR_TERRAIN_ROCK, TR_TERRAIN_WOOD, neighbours, 1, &unknown ) );
    ASSERT_EQ( SUCCESS, RenderChunk( &water, chunk.data(), TR_TERRAIN_WATER, TR_TERRAIN_WATER, neighbours, 1, &unknown ) );
    EXPECT_EQ( 6, unknown ) << "three blocks met, twice";
    // The chunk holds only unknown forms, which are air, so neither pass draws anything.
    EXPECT_EQ( 0, VertexCount( &terrain ) + VertexCount( &water ) );
    // A count of 0 writes nothing: the file ends up with only the line for 3.
    TerrainLogUnknownForms( 0 );
    TerrainLogUnknownForms( 3 );
    fclose( client.log_file );
    client.log_file = nullptr;
    EXPECT_EQ( "Chunk mesh: 3 block(s) with a form outside the catalogue drawn as air.\n", TestReadFile( path ) );
}

TEST_F( TerrainMeshTest, ASubTextureOutsideTheThreeIsFatal ) {
    // The threadsafe style runs each death statement in a freshly started child process.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    // The three sub-textures are 0 to 2, so -1 and 3 are the values just outside on either side.
    for ( const int32_t sub_texture : { -1, 3 } ) {
        SCOPED_TRACE( sub_texture );
        EXPECT_DEATH(
            {
                Chunk chunk;
                TestToc toc;
                GalSetCurrentTexture2( &toc, 1 );
                RenderCubes( &toc, chunk.data(), TR_TERRAIN_ROCK, sub_texture, 1.0f, nullptr, 1 );
            },
            "unexpected enum value for \" \"sub_texture" );
    }
}

// --- Pixels ---------------------------------------------------------------------------------

class TerrainPixelTest : public GalLayerTest {
  protected:
    // Unlike the mesh suite, the catalogue here is made and destroyed per test, and
    // textures_terrain starts empty until the test fills it.
    void SetUp() override {
        GalLayerTest::SetUp();
        MArrayInit( &app.blocks );
        ASSERT_EQ( SUCCESS, CubeDefsCreate() );
        MArrayCreate( &client.textures_terrain, 12, NULL );
    }
    void TearDown() override {
        MArrayDestroy( &client.textures_terrain );
        MArrayInit( &client.textures_terrain );
        CubeDefsDestroy();
        GalLayerTest::TearDown();
    }
};

TEST_F( TerrainPixelTest, ARockBlockSeenFromAboveAndFromTheSide ) {
    REQUIRE_GL_CONTEXT();
    // One texture of a single colour serves every material, so any face's colour is that colour
    // times its brightness.
    const int32_t rock = SolidTexture( 200, 100, 50 );
    for ( int32_t material = TR_TERRAIN_MIN; material <= TR_TERRAIN_MAX; material++ ) {
        const int32_t entry[ 3 ] = { rock, rock, rock };
        // Appended in material order onto the empty array, so each material's entry holds the same
        // id three times.
        ASSERT_EQ( SUCCESS, MArrayAppend( &client.textures_terrain, entry ) );
    }
    Chunk chunk;
    chunk.at( 0, 0, 0 ) = Block( TR_TERRAIN_ROCK );
    const int32_t *none[ 6 ] = { nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    TestToc toc;
    ASSERT_EQ( SUCCESS, RenderChunk( &toc, chunk.data(), TR_TERRAIN_ROCK, TR_TERRAIN_WOOD, none, 1 ) );
    // GPU buffers are made and the mesh uploaded before any draw; GalTocReleaseResources frees
    // them at the end.
    GalTocAllocateResources( &toc, true );
    GalCommitTocData( &toc );
    // Orthographic cameras over the unit block, column-major: from above,
    // clip (2x - 1, 2z - 1, 0.5 - 0.5y), the top nearest; from the +z side,
    // clip (2x - 1, 2y - 1, 0.5 - 0.5z), the +z face nearest.
    struct case_t {
        const char *view;
        float matrix[ 16 ];
        int32_t r, g, b;
    };
    // From above, the top face at 0.909375 gives 200 × 0.909375 = 181.9, 90.9 and 45.5, expected
    // as 182, 91 and 45. From the side, 0.545625 gives 109.1, 54.6 and 27.3, expected as 109, 55
    // and 27.
    const case_t cases[] = {
        { "from above: the top face, 0.909375 of the texture",
          { 2, 0, 0, 0, 0, 0, -0.5f, 0, 0, 2, 0, 0, -1, -1, 0.5f, 1 }, 182, 91, 45 },
        { "from the side: a side face, 0.6 of that",
          { 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -0.5f, 0, -1, -1, 0.5f, 1 }, 109, 55, 27 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.view );
        // A new 64 × 64 target per view, cleared to blue, so a pixel the block does not cover
        // would read blue, not the rock colour.
        OffscreenTarget target( 64, 64 );
        glClearColor( 0, 0, 1, 1 );
        glClearDepth( 1.0 );
        glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
        BindStandardProgramNeutrally();
        // Depth is cleared to 1.0 and tested with GL_LESS, so the nearest face wins. From above,
        // the top at y = 1 has depth 0 and the bottom has depth 0.5.
        glEnable( GL_DEPTH_TEST );
        glDepthFunc( GL_LESS );
        {
            // The draw is wrapped in a GlDrawGuard scope, which ends before the program is
            // unbound.
            GlDrawGuard guard;
            GalRenderToc( &toc, c.matrix );
        }
        UnbindProgram();
        glDisable( GL_DEPTH_TEST );
        // The unit block fills the whole clip square, so the centre pixel and a pixel near a
        // corner must both show the face's colour.
        EXPECT_RGB_NEAR( ReadPixel( 32, 32 ), c.r, c.g, c.b, "the middle" );
        EXPECT_RGB_NEAR( ReadPixel( 3, 60 ), c.r, c.g, c.b, "near a corner" );
    }
    GalTocReleaseResources( &toc );
    // Checks that no GL error was left by the draws or the release.
    GalAssertNoError();
}

}  // namespace
