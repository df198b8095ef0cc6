// Structure instances: their placement by the column chunks and their drawing
// into 3D chunks, on the server's world.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_marray_uint8.h"
#include "cs_terrain.h"
#include "cs_ms_symbol_table.h"
#include "s_chunk_3d.h"
#include "s_chunk_is_specific.h"
#include "s_entity.h"
#include "s_entity_serialize.h"
#include "s_entity_server_model.h"
#include "s_entity_skills.h"
#include "s_entity_static.h"
#include "s_entity_tag_kinds.h"
#include "s_gen_metaobject_draw.h"
#include "s_gen_village.h"
#include "s_landmark.h"
#include "s_metaobject.h"
#include "s_metaobject_type.h"
#include "s_metaobject_types.h"
#include "s_persistent_data_3d.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

const uint32_t WOOD_WORD = 7u;  // whole block of wood
// GMIN and GMAX name the y references used throughout: template and flavorer heights are counted
// from the lowest ground under the instance's area (area_y_min) or from its highest (area_y_max),
// as the bound and flavorer cases below show; LOCAL makes a group read its own height from the
// instance's reference list, one entry per column.
const int32_t GMIN = Y_REFERENCE_GLOBAL_MIN;
const int32_t GMAX = Y_REFERENCE_GLOBAL_MAX;
const int32_t LOCAL = Y_REFERENCE_LOCAL;

// Fixture that owns every template and instance its helpers hand out: the helpers return pointers
// into templates_ and instances_, and TearDown destroys each one, so a test frees only the objects
// it builds on its own.
class MetaObjectInstances : public TestWorld {
  protected:
    // Templates and instances are destroyed and both vectors emptied before the base teardown
    // runs, so each is released while the world it was made in still stands.
    void TearDown() override {
        for ( MetaObjectType &mot : templates_ ) {
            MetaObjectTypeDestroy( &mot );
        }
        templates_.clear();
        for ( MetaObject &m : instances_ ) {
            MetaObjectDestroy( &m );
        }
        instances_.clear();
        TestWorld::TearDown();
    }

    // A plain box template of size_x x 2 x size_z blocks counted from the
    // lowest ground, its footprint its whole extent.
    MetaObjectType *BoxTemplate( uint16_t size_x, uint16_t size_z, int32_t max_height_range ) {
        // The returned pointer points into the vector; reserving eight keeps it valid only while a
        // test makes at most eight templates, since a std::vector reallocation would move every
        // element and leave earlier pointers dangling.
        templates_.reserve( 8 );
        templates_.emplace_back();
        MetaObjectType *mot = &templates_.back();
        MetaObjectTypeInit( mot );
        EXPECT_EQ( SUCCESS, MetaObjectTypeCreate( mot ) );
        // Size size_x by 2 by size_z from the lowest ground; the last argument is the steepness
        // allowance, where -1 takes any ground, as the steepness cases show.
        MotStart( mot, GMIN, size_x, 2, size_z, 0, 0, 0, 0, max_height_range );
        // The footprint covers the whole box as inclusive corners: a box of 10 x 4 gives (0, 0) to
        // (9, 3).
        mot->footprint[ 0 ] = 0;
        mot->footprint[ 1 ] = 0;
        mot->footprint[ 2 ] = (int16_t)( size_x - 1 );
        mot->footprint[ 3 ] = (int16_t)( size_z - 1 );
        // One wood group over the footprint, x 0 .. size_x - 1 and z 0 .. size_z - 1, with y 0 to
        // 1 both counted from GMIN; that is why a placed box gets the y limits area_y_min ..
        // area_y_min + 1.
        EXPECT_EQ( SUCCESS, MotAddBlockGroupReference( mot, 0, size_x - 1, 0, GMIN, 1, GMIN, 0, size_z - 1, WOOD_WORD,
                                                       0, 0, 0, 0 ) );
        return mot;
    }

    // Hands out a created, empty instance owned by the fixture; the same eight-element limit on
    // the vector applies to the returned pointer.
    MetaObject *Instance() {
        instances_.reserve( 8 );
        instances_.emplace_back();
        MetaObject *m = &instances_.back();
        MetaObjectInit( m );
        EXPECT_EQ( SUCCESS, MetaObjectCreate( m ) );
        return m;
    }

    // A level-0 chunk generated whole, every layer in; NULL when it failed.
    Chunk3d *WholeChunk( int32_t cx, int32_t cy, int32_t cz ) {
        // The first three fields are chunk indices and the fourth is the level; a level-0 chunk is
        // 16 blocks a side.
        ucid_t ucid = { (int16_t) cx, (int16_t) cy, (int16_t) cz, 0 };
        Chunk3d *chunk = nullptr;
        // EXPECT rather than ASSERT lets the helper return on failure, so every caller checks the
        // pointer before using it.
        EXPECT_EQ( SUCCESS,
                   Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, CHUNK3D_LAYERS_ALL, 0 ) );
        return chunk;
    }

    // The setting the single-place tests share: the place at (2.5, 2.5) of the
    // instance on its lowest ground, under no control variable, the instance's
    // area starting 4 blocks into chunk row 63, and the generator seeded 1.
    MetaObject *InstanceForOnePlace( MetaObjectEntityDistribution *place, uint32_t *generator ) {
        // Only x, z, the reference and the control index of the place are overwritten. The x and z
        // given when it joined a template therefore drop out: an origin (ox, 0, oz) puts the item
        // at (ox + 2.5, oz + 2.5) of the chunk.
        place->x = 2.5f;
        place->z = 2.5f;
        place->y_reference = GMIN;
        place->control_variable_index = MOT_CONTROL_VARIABLE_NONE;
        MetaObject *m = Instance();
        // 63 * 16 + 4 = 1012. Chunk row 63 starts at block 1008, so a place height y counted from
        // this ground lands at y + 4 inside a chunk of that row; the later log at y 4 stands at
        // chunk y 8.
        m->area_y_min = 63 * 16 + 4;
        // Reseeded on each call, so every place drawn after it starts from the same random state.
        RandomStateSeed( generator, 1 );
        return m;
    }

    // A level-0 column chunk whose every column is level ground at floor.
    Chunk2d *FlatColumn( int cx, int cz, int32_t floor ) {
        // Every column height is rewritten after the uniform chunk is made, so later edits start
        // from a known floor.
        Chunk2d *col = UniformColumn( cx, cz, 0, floor, 0 );
        if ( col != nullptr ) {
            for ( int k = 0; k < 256; k++ ) {
                // Each height word holds the floor in both 16-bit halves: 600 is stored as 600 |
                // 600 << 16.
                col->column_heights[ k ] = (uint32_t)floor | ( (uint32_t)floor << 16 );
            }
            // Instances the column chunk already held are dropped, so the counts the cases read
            // come only from their own placements.
            MArrayEmpty( &col->internal_metaobjects );
            MArrayEmpty( &col->border_zone_metaobjects );
        }
        return col;
    }

    // Columns are stored row by row in z: column (5, 5) is entry 85. Both halves get the new
    // height, as in FlatColumn.
    static void SetColumn( Chunk2d *col, int x, int z, int32_t height ) {
        col->column_heights[ z * 16 + x ] = (uint32_t)height | ( (uint32_t)height << 16 );
    }

    // A node of the octree without generation, its blocks all 0.
    Chunk3d *BareChunk( int cx, int cy, int cz, int m ) {
        ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, (int16_t)m };
        Chunk3d *chunk = nullptr;
        EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, 0, 0 ) );
        if ( chunk != nullptr ) {
            EXPECT_EQ( SUCCESS, PersistentData3dPrepareBlocks( &chunk->persistent ) );
            // 4096 = 16 x 16 x 16 blocks.
            EXPECT_EQ( 4096, MArraySize( &chunk->persistent.block_array ) );
            memset( chunk->persistent.block_array.elements, 0, 4096 * sizeof( uint32_t ) );
        }
        return chunk;
    }

    // Blocks are stored x fastest, then y, then z: (1, 4, 0) is entry 65.
    static uint32_t Block( const Chunk3d *chunk, int x, int y, int z ) {
        return MARRAY_AT( &chunk->persistent.block_array, uint32_t, x + 16 * y + 256 * z );
    }

    // Scans all 4096 blocks, so the count also catches blocks drawn outside the expected cell.
    static int CountWord( const Chunk3d *chunk, uint32_t word ) {
        int n = 0;
        for ( int i = 0; i < 4096; i++ ) {
            n += MARRAY_AT( &chunk->persistent.block_array, uint32_t, i ) == word ? 1 : 0;
        }
        return n;
    }

    std::vector<MetaObjectType> templates_;
    std::vector<MetaObject> instances_;
};

// --- Placement ------------------------------------------------------------------------

TEST_F( MetaObjectInstances, PlacementKeepsInsideTheWorldAndSortsByTheChunksLastBlock ) {
    NewGame();
    struct Case {
        const char *name;
        int cx, cz;
        int32_t x, z;
        uint16_t size_x, size_z;
        bool placed;
        bool border;
    } cases[] = {
        { "an instance ending at block 4095 is placed", 255, 10, 4086, 162, 10, 4, true, false },
        { "one whose x_max is 4096 is refused", 255, 10, 4087, 162, 10, 4, false, false },
        { "z_max 4096 is refused too", 10, 255, 162, 4087, 4, 10, false, false },
        { "ending on the chunk's last block in x stays internal", 20, 10, 332, 162, 4, 4, true, false },
        { "one block past it in x goes to the border zone", 20, 10, 333, 162, 4, 4, true, true },
        { "one block past it in z goes to the border zone", 20, 10, 322, 173, 4, 4, true, true },
    };
    // Chunk 255 covers blocks 4080 .. 4095, so a box of 10 from 4086 ends at 4095 and is kept,
    // while one from 4087 would end at 4096, past the world. Chunk 20 covers 320 .. 335, so 4
    // blocks from 332 end on 335 (internal) and from 333 end on 336 (border zone).
    for ( const Case &c : cases ) {
        Chunk2d *col = FlatColumn( c.cx, c.cz, 600 );
        ASSERT_NE( nullptr, col ) << c.name;
        MetaObjectType *mot = BoxTemplate( c.size_x, c.size_z, -1 );
        MetaObject *work = Instance();
        // Starts at the opposite of the expected result, so the check fails if the call leaves
        // success unwritten.
        bool success = ! c.placed;
        // The chunk's last block in each axis, for example 20 * 16 + 15 = 335; an instance ending
        // past it goes to the border-zone list.
        const int32_t x1 = c.cx * 16 + 15;
        const int32_t z1 = c.cz * 16 + 15;
        // The call returns SUCCESS whether or not it places; a refusal shows only through success
        // and the empty lists.
        ASSERT_EQ( SUCCESS, Chunk2dGenerateMetaObject( mot, c.x, c.z, x1, z1, &success, col, work ) ) << c.name;
        EXPECT_EQ( c.placed, success ) << c.name;
        EXPECT_EQ( c.placed && ! c.border ? 1 : 0, MArraySize( &col->internal_metaobjects ) ) << c.name;
        EXPECT_EQ( c.placed && c.border ? 1 : 0, MArraySize( &col->border_zone_metaobjects ) ) << c.name;
        // Emptied so the column carries no instance of this case into the next one, which may use
        // the same column chunk.
        MArrayEmpty( &col->internal_metaobjects );
        MArrayEmpty( &col->border_zone_metaobjects );
    }
}

TEST_F( MetaObjectInstances, SteepnessRefusesOnlyWhatTheHeightRangeForbids ) {
    NewGame();
    struct Case {
        const char *name;
        int32_t max_height_range;
        int32_t bump;  // one column of the footprint raised by this much
        bool placed;
    } cases[] = {
        { "range 0 on level ground", 0, 0, true },
        { "range 0 with one column a block higher", 0, 1, false },
        { "range -1 takes any ground", -1, 40, true },
        { "range 3 (the house) with a step of 3", 3, 3, true },
        { "range 3 with a step of 4", 3, 4, false },
    };
    for ( const Case &c : cases ) {
        Chunk2d *col = FlatColumn( 20, 10, 600 );
        ASSERT_NE( nullptr, col );
        // The box covers x 322 .. 327 and z 162 .. 167. Column (5, 5) of chunk (20, 10) is block
        // (325, 165), inside it, so the footprint's ground varies by exactly c.bump.
        SetColumn( col, 5, 5, 600 + c.bump );
        MetaObjectType *mot = BoxTemplate( 6, 6, c.max_height_range );
        MetaObject *work = Instance();
        bool success = ! c.placed;
        // Placed at (322, 162), with the chunk's last block (335, 175) as the limit.
        ASSERT_EQ( SUCCESS, Chunk2dGenerateMetaObject( mot, 322, 162, 335, 175, &success, col, work ) );
        EXPECT_EQ( c.placed, success ) << c.name;
        EXPECT_EQ( c.placed ? 1 : 0, MArraySize( &col->internal_metaobjects ) ) << c.name;
        if ( c.placed ) {
            // The area heights follow the ground under the footprint: 600 at the lowest and 600 +
            // bump at the highest, so range 3 with a step of 3 gives 600 .. 603.
            const MetaObject *m = &MARRAY_AT( &col->internal_metaobjects, MetaObject, 0 );
            EXPECT_EQ( 600, m->area_y_min ) << c.name;
            EXPECT_EQ( 600 + c.bump, m->area_y_max ) << c.name;
            // Limits [0, 1] from the lowest ground.
            EXPECT_EQ( 600, m->y_min ) << c.name;
            EXPECT_EQ( 601, m->y_max ) << c.name;
            EXPECT_EQ( 322, m->x_min ) << c.name;
            EXPECT_EQ( 327, m->x_max ) << c.name;
        }
        MArrayEmpty( &col->internal_metaobjects );
    }
}

TEST_F( MetaObjectInstances, ControlValuesDependOnTheChunkAndThePointOnly ) {
    NewGame();
    Chunk2d *col = FlatColumn( 20, 10, 600 );
    ASSERT_NE( nullptr, col );
    MetaObjectType *mot = BoxTemplate( 4, 4, -1 );
    // Set after BoxTemplate, so each placement of this template draws three control values.
    mot->control_variable_count = 3;
    MetaObject *work = Instance();
    bool success = false;
    // Placed at A, then at B, then at A again.
    ASSERT_EQ( SUCCESS, Chunk2dGenerateMetaObject( mot, 322, 162, 335, 175, &success, col, work ) );
    // B is A moved by (3, 2) within the same column chunk.
    ASSERT_EQ( SUCCESS, Chunk2dGenerateMetaObject( mot, 325, 164, 335, 175, &success, col, work ) );
    ASSERT_EQ( SUCCESS, Chunk2dGenerateMetaObject( mot, 322, 162, 335, 175, &success, col, work ) );
    // All three instances are internal: A ends at (325, 165) and B at (328, 167), both inside the
    // chunk's (335, 175).
    ASSERT_EQ( 3, MArraySize( &col->internal_metaobjects ) );
    const MetaObject *a1 = &MARRAY_AT( &col->internal_metaobjects, MetaObject, 0 );
    const MetaObject *b = &MARRAY_AT( &col->internal_metaobjects, MetaObject, 1 );
    const MetaObject *a2 = &MARRAY_AT( &col->internal_metaobjects, MetaObject, 2 );
    ASSERT_EQ( 3, MArraySize( &a1->control_values ) );
    EXPECT_TRUE( MArrayIsEqual( &a1->control_values, &a2->control_values ) )
        << "the same point of the same chunk gets the same values, whatever came between";
    EXPECT_FALSE( MArrayIsEqual( &a1->control_values, &b->control_values ) ) << "another point gets other values";
    // Without control variables the copy carries none.
    mot->control_variable_count = 0;
    ASSERT_EQ( SUCCESS, Chunk2dGenerateMetaObject( mot, 322, 162, 335, 175, &success, col, work ) );
    // The fourth instance; the three earlier ones are still in the list.
    EXPECT_EQ( 0, MArraySize( &MARRAY_AT( &col->internal_metaobjects, MetaObject, 3 ).control_values ) );
    MArrayEmpty( &col->internal_metaobjects );
}

TEST_F( MetaObjectInstances, BoundsFollowTheDefinedLimits ) {
    struct Case {
        const char *name;
        bool gmin, gmax;
        int32_t y_min, y_max;
    } cases[] = {
        // area 100 .. 110; gmin limits [-2, 3], gmax limits [1, 5]
        { "both limits: the lower of 98 and 111, the higher of 103 and 115", true, true, 98, 115 },
        { "gmin limits only", true, false, 98, 103 },
        { "gmax limits only", false, true, 111, 115 },
    };
    for ( const Case &c : cases ) {
        // A stack template that is only initialised and never created; only the limit fields below
        // are set.
        MetaObjectType mot;
        MetaObjectTypeInit( &mot );
        mot.limit_gmin_defined = c.gmin;
        mot.limit_gmin_min = -2;
        mot.limit_gmin_max = 3;
        mot.limit_gmax_defined = c.gmax;
        mot.limit_gmax_min = 1;
        mot.limit_gmax_max = 5;
        MetaObject *m = Instance();
        m->area_y_min = 100;
        m->area_y_max = 110;
        // Worked case: the gmin limits count from area_y_min and the gmax limits from area_y_max,
        // so the lowest bound is 100 - 2 = 98 and the highest is 110 + 5 = 115.
        MetaObjectUpdateBounds( m, &mot );
        EXPECT_EQ( c.y_min, m->y_min ) << c.name;
        EXPECT_EQ( c.y_max, m->y_max ) << c.name;
    }
}

TEST_F( MetaObjectInstances, AreaHeightsOverSeveralChunksTakeTheExtremes ) {
    NewGame();
    Chunk2d *a = FlatColumn( 20, 10, 600 );
    Chunk2d *b = FlatColumn( 21, 10, 620 );
    ASSERT_NE( nullptr, a );
    ASSERT_NE( nullptr, b );
    // Column (3, 2) of chunk (21, 10) is block (339, 162), sunk to 590, below both floors.
    SetColumn( b, 3, 2, 590 );
    struct Case {
        const char *name;
        block_rectangle_t r;
        int32_t min, max;
    } cases[] = {
        { "inside the first chunk", { 330, 160, 335, 165 }, 600, 600 },
        { "across both: the first's floor, the second's top", { 330, 163, 340, 165 }, 600, 620 },
        { "across both with the second's low column", { 330, 160, 340, 165 }, 590, 620 },
        { "second chunk with its low column", { 339, 162, 340, 162 }, 590, 620 },
    };
    // Rectangles are x_min, z_min, x_max, z_max. The second case, z 163 .. 165, misses row 162 and
    // so the low column: it reads 600 from chunk a and 620 from chunk b. The third and fourth
    // cases include (339, 162) and read 590.
    for ( const Case &c : cases ) {
        int32_t lo = 0, hi = 0;
        ASSERT_EQ( SUCCESS, MetaObjectGetAreaMinMaxHeights( 0, &c.r, &lo, &hi, 0 ) ) << c.name;
        EXPECT_EQ( c.min, lo ) << c.name;
        EXPECT_EQ( c.max, hi ) << c.name;
    }
}

TEST_F( MetaObjectInstances, SerializedInstanceReadsBackAndShortInputIsRefused ) {
    MetaObject *m = Instance();
    m->max_mipmap_to_draw = 3;
    m->type = 1;
    m->heights_mipmap = 2;
    m->x_min = 10, m->x_max = 30, m->y_min = -4, m->y_max = 9, m->z_min = 11, m->z_max = 31;
    m->area_y_min = 500, m->area_y_max = 503;
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &m->local_y_references_terrain, 501 ) );
    ASSERT_EQ( SUCCESS, MArrayAppendUint32( &m->control_values, 0xDEADBEEFu ) );
    MArray bytes;
    MArrayInit( &bytes );
    ASSERT_EQ( SUCCESS, MArrayCreate( &bytes, 1, NULL ) );
    ASSERT_EQ( SUCCESS, MetaObjectSerialize( m, &bytes ) );
    // 1 + 4 + 1 + 8 x 4 scalars, then 3 headers of 8 bytes and 2 values of 4.
    EXPECT_EQ( 38 + 24 + 8, MArraySize( &bytes ) );
    const uint8_t *raw = (const uint8_t *)bytes.elements;
    // The bytes start with max_mipmap_to_draw, then type as four bytes with the lowest first (so
    // raw[1] is 1), then heights_mipmap at offset 5.
    EXPECT_EQ( 3, raw[ 0 ] );
    EXPECT_EQ( 1, raw[ 1 ] );
    EXPECT_EQ( 2, raw[ 5 ] );
    MetaObject *back = Instance();
    int32_t cursor = 0;
    bool valid = false;
    // Reading from cursor 0 must consume all 70 bytes and rebuild an equal instance, arrays
    // included.
    ASSERT_EQ( SUCCESS, MetaObjectDeserialize( back, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( MArraySize( &bytes ), cursor );
    EXPECT_TRUE( MetaObjectIsEqual( m, back ) );
    // Cuts at 0, inside the type (5), inside the last scalar (37), inside the arrays (45) and one
    // byte short (69); each must leave valid false while the call itself still returns SUCCESS.
    for ( int32_t cut : { 0, 5, 37, 45, MArraySize( &bytes ) - 1 } ) {
        MArray shorter;
        MArrayInit( &shorter );
        ASSERT_EQ( SUCCESS, MArrayCreate( &shorter, 1, NULL ) );
        ASSERT_EQ( SUCCESS, MArrayAppendMany( &shorter, bytes.elements, cut ) );
        MetaObject *partial = Instance();
        cursor = 0;
        // valid starts true, so only the reader can clear it.
        valid = true;
        EXPECT_EQ( SUCCESS, MetaObjectDeserialize( partial, &shorter, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << cut;
        MArrayDestroy( &shorter );
    }
    MArrayDestroy( &bytes );
}

TEST_F( MetaObjectInstances, NewWorldPlacesTheHouseAndTheTowerNextToTheCentre ) {
    NewGame();
    struct Case {
        const char *name;
        int m;
        int cx;  // = cz
        int32_t x_max, z_max;
        uint16_t size_x, size_z;
    } cases[] = {
        { "the house: level 3, ends at x 2047, z 2022", 3, 15, 2047, 2022, 21, 17 },
        { "the tower: level 5, ends at x 2047, z 2002", 5, 3, 2047, 2002, 32, 32 },
    };
    // A level-3 column chunk is 16 << 3 = 128 blocks wide, so chunk 15 covers 1920 .. 2047 and the
    // 21 x 17 house runs from (2027, 2006) to (2047, 2022). At level 5, chunk 3 covers 1536 ..
    // 2047 and the 32 x 32 tower runs from (2016, 1971).
    for ( const Case &c : cases ) {
        // Column chunks are addressed with y -1.
        ucid_t ucid = { (int16_t)c.cx, -1, (int16_t)c.cx, (int16_t)c.m };
        Chunk2d *col = nullptr;
        ASSERT_EQ( SUCCESS,
                   Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &col, CHUNK2D_LAYERS_ALL, 0 ) );
        ASSERT_NE( nullptr, col );
        ASSERT_GE( MArraySize( &col->internal_metaobjects ), 1 ) << c.name;
        // The centre placement comes first.
        const MetaObject *m = &MARRAY_AT( &col->internal_metaobjects, MetaObject, 0 );
        EXPECT_EQ( c.m, m->max_mipmap_to_draw ) << c.name;
        EXPECT_EQ( 0, m->type ) << c.name;
        EXPECT_EQ( c.x_max, m->x_max ) << c.name;
        EXPECT_EQ( c.z_max, m->z_max ) << c.name;
        EXPECT_EQ( c.x_max - c.size_x + 1, m->x_min ) << c.name;
        EXPECT_EQ( c.z_max - c.size_z + 1, m->z_min ) << c.name;
        for ( int32_t k = 0; k < MArraySize( &col->internal_metaobjects ); k++ ) {
            const MetaObject *any = &MARRAY_AT( &col->internal_metaobjects, MetaObject, k );
            // The chunk's last block: 15 * 128 + 127 = 2047 for the house's chunk.
            EXPECT_LE( any->x_max, c.cx * ( 16 << c.m ) + ( 16 << c.m ) - 1 ) << c.name << ": internal ends inside";
        }
    }
    // Mode 0 places only these two templates.
    EXPECT_EQ( 1, MetaObjectTypesGetCount( &world()->metaobject_types, 3 ) );
    EXPECT_EQ( 1, MetaObjectTypesGetCount( &world()->metaobject_types, 5 ) );
}

// --- Drawing ------------------------------------------------------------------------------

TEST_F( MetaObjectInstances, FlavorerAdmitsByControlRangeAndByTheGroundUnderTheElement ) {
    MetaObject *m = Instance();
    // Area 600 .. 604: GMIN flavorers measure from 600 and GMAX ones from 604.
    m->area_y_min = 600;
    m->area_y_max = 604;
    // Control values by index: 0 holds 2^31 - 1, 1 holds 2^31 and 2 holds 0.
    for ( uint32_t v : { 0x7FFFFFFFu, 0x80000000u, 0u } ) {
        ASSERT_EQ( SUCCESS, MArrayAppendUint32( &m->control_values, v ) );
    }
    MArray refs;
    MArrayInit( &refs );
    ASSERT_EQ( SUCCESS, MArrayCreate( &refs, 4, NULL ) );
    // Ground heights by index: 0 .. 2 are 600, 3 is 601, 4 is 599 and 5 is 604; each case checks
    // the slice first .. last.
    for ( int32_t r : { 600, 600, 600, 601, 599, 604 } ) {
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &refs, r ) );
    }
    struct Case {
        const char *name;
        int32_t index;
        uint32_t lo, hi;
        int32_t y_type, y_min, y_max, y_ref;
        int32_t first, last;
        bool admitted;
    } cases[] = {
        { "range [0, 2^31 - 1] admits 2^31 - 1", 0, 0, 0x7FFFFFFFu, 0, 0, 0, GMIN, 0, 0, true },
        { "range [0, 2^31 - 1] refuses 2^31", 1, 0, 0x7FFFFFFFu, 0, 0, 0, GMIN, 0, 0, false },
        { "range [0, 2^31 - 1] admits 0", 2, 0, 0x7FFFFFFFu, 0, 0, 0, GMIN, 0, 0, true },
        { "range [2^31, 2^32 - 1] admits 2^31 (unsigned)", 1, 0x80000000u, 0xFFFFFFFFu, 0, 0, 0, GMIN, 0, 0, true },
        { "no control: admitted", -1, 0, 0, 0, 0, 0, GMIN, 0, 0, true },
        { "type 3 (0, 0): every floor at the reference height", -1, 0, 0, 3, 0, 0, GMIN, 0, 2, true },
        { "type 3 (0, 0) tests the lowest floor: 600 and 601 pass", -1, 0, 0, 3, 0, 0, GMIN, 2, 3, true },
        { "type 3 (0, 0): a floor a block higher alone", -1, 0, 0, 3, 0, 0, GMIN, 3, 3, false },
        { "type 3 (0, 0): one floor a block lower", -1, 0, 0, 3, 0, 0, GMIN, 3, 4, false },
        { "type 1: lowest 599 is 1 below, under 0", -1, 0, 0, 1, 0, 0, GMIN, 3, 4, true },
        { "type 1: lowest 600 is not under 0", -1, 0, 0, 1, 0, 0, GMIN, 0, 3, false },
        { "type 2: lowest must be above -2", -1, 0, 0, 2, -2, 0, GMIN, 4, 4, true },
        { "type 4 from the top: highest 601 is 3 below 604, under -2", -1, 0, 0, 4, 0, -2, GMAX, 0, 3, true },
        { "type 5: highest 604 above 3 from the lowest", -1, 0, 0, 5, 3, 0, GMIN, 5, 5, true },
        { "type 6: highest within [0, 0] from the top", -1, 0, 0, 6, 0, 0, GMAX, 4, 5, true },
        { "control refusal wins over the ground", 1, 0, 0x7FFFFFFFu, 3, 0, 0, GMIN, 0, 2, false },
    };
    // Type 3 (0, 0) over entries 2 .. 3 reads 600 and 601 and is admitted, its lowest sitting at
    // the reference; entries 3 .. 4 bring in 599 and are refused. Type 4 takes the highest of 0 ..
    // 3, 601, which is 3 below the GMAX reference 604 and so under -2. 2^31 compares unsigned, so
    // it falls in the upper range.
    for ( const Case &c : cases ) {
        // Field order: control index (-1 for none), range lo .. hi, height type, its two limits,
        // then the reference they count from.
        const MotFlavorer f = { c.index, c.lo, c.hi, c.y_type, c.y_min, c.y_max, c.y_ref };
        EXPECT_EQ( c.admitted, MotFlavorerAllowsInstance( m, &f, true, &refs, c.first, c.last ) ) << c.name;
    }
    MArrayDestroy( &refs );
}

TEST_F( MetaObjectInstances, CoarseChunkDrawsOnlyCellsWhollyInsideTheGroup ) {
    NewGame();
    // Level 1: cells of 2 blocks; chunk (1, 16, 1) holds blocks 32 .. 63 in x
    // and z and 512 .. 543 in y.
    Chunk3d *chunk = BareChunk( 1, 16, 1, 1 );
    ASSERT_NE( nullptr, chunk );
    struct Case {
        const char *name;
        int32_t x_min, x_max;
        int cells;
        int cell_x;  // the one cell drawn
    } cases[] = {
        { "3 blocks from an even block: the first cell", 0, 2, 1, 0 },
        { "3 blocks from an odd block: the second cell", 1, 3, 1, 1 },
        { "2 blocks on a cell: that cell", 2, 3, 1, 1 },
        { "2 blocks across two cells: none", 1, 2, 0, -1 },
        { "1 block: none", 4, 4, 0, -1 },
        { "outside the chunk in x: none", 40, 42, 0, -1 },
    };
    MetaObject *m = Instance();
    m->x_min = 32;
    m->z_min = 32;
    m->area_y_min = 512;
    m->area_y_max = 512;
    // Group coordinates are relative to the instance at (32, 512, 32), so y 0 .. 1 and z 0 .. 1
    // fill one cell in y and z. With x 0 .. 2, blocks 32 .. 34: cell 0 (32, 33) is wholly inside
    // and drawn, cell 1 (34, 35) only half and left. x 40 .. 42 is 72 .. 74, past the chunk's 63.
    for ( const Case &c : cases ) {
        // Cleared per case, since every case shares the chunk.
        memset( chunk->persistent.block_array.elements, 0, 4096 * sizeof( uint32_t ) );
        MetaObjectBlockGroup g;
        // Zeroed first so every field not set below starts at 0, the flavorer included.
        memset( (void *)&g, 0, sizeof( g ) );
        g.x_min = c.x_min, g.x_max = c.x_max, g.y_min = 0, g.y_max = 1, g.z_min = 0, g.z_max = 1;
        g.block = WOOD_WORD;
        g.y_min_reference = GMIN, g.y_max_reference = GMIN;
        g.flavorer.control_variable_index = MOT_CONTROL_VARIABLE_NONE;
        EXPECT_EQ( SUCCESS, ChunkAddMetaObjectBlockGroup( chunk, m, &g, 0 ) );
        EXPECT_EQ( c.cells, CountWord( chunk, WOOD_WORD ) ) << c.name;
        if ( c.cells == 1 ) {
            EXPECT_EQ( WOOD_WORD, Block( chunk, c.cell_x, 0, 0 ) ) << c.name;
        }
    }
}

TEST_F( MetaObjectInstances, DrawingAdvancesTheReferenceCursorAndHonoursControlRanges ) {
    NewGame();
    // A template of level 6 (empty in world mode 0) registered for the test:
    // group A (2 columns, local), group B (1 column, local), group C (global,
    // drawn for control values below 2^31).
    MetaObjectType mot;
    MetaObjectTypeInit( &mot );
    ASSERT_EQ( SUCCESS, MetaObjectTypeCreate( &mot ) );
    // Size 8 x 8 x 8 from the lowest ground, with no steepness limit.
    MotStart( &mot, GMIN, 8, 8, 8, 0, 0, 0, 0, -1 );
    // Groups A (x 0 .. 1) and B (x 2) stand at y 0 on LOCAL references, so each column reads the
    // next entry of the instance's local_y_references_terrain: A takes entries 0 and 1, B takes
    // entry 2.
    ASSERT_EQ( SUCCESS, MotAddBlockGroupReference( &mot, 0, 1, 0, LOCAL, 0, LOCAL, 0, 0, WOOD_WORD, 0, 0, 0, 0 ) );
    ASSERT_EQ( SUCCESS, MotAddBlockGroupReference( &mot, 2, 2, 0, LOCAL, 0, LOCAL, 0, 0, WOOD_WORD, 0, 0, 0, 0 ) );
    mot.control_variable_count = 1;
    // Comes between group B and group C; the case results show that only C depends on the control
    // value.
    MotSetFlavorerControl( &mot, 0, 50 );
    ASSERT_EQ( SUCCESS, MotAddBlockGroupReference( &mot, 3, 3, 0, GMIN, 0, GMIN, 0, 0, 6u, 0, 0, 0, 0 ) );
    mot.max_mipmap_to_draw = 6;
    // The new template's index at level 6 is the count before appending.
    const int32_t type = MetaObjectTypesGetCount( &world()->metaobject_types, 6 );
    ASSERT_EQ( SUCCESS, MetaObjectsTypesAppend( &world()->metaobject_types, &mot ) );
    MetaObjectTypeDestroy( &mot );
    // Level-0 chunk (20, 37, 20): blocks 320 .. 335 in x and z, 592 .. 607 in y.
    Chunk3d *chunk = BareChunk( 20, 37, 20, 0 );
    ASSERT_NE( nullptr, chunk );
    struct Case {
        const char *name;
        uint32_t control;
        bool c_drawn;
    } cases[] = {
        { "control 2^31 - 1: group C drawn", 0x7FFFFFFFu, true },
        { "control 2^31: group C left out", 0x80000000u, false },
    };
    for ( const Case &c : cases ) {
        memset( chunk->persistent.block_array.elements, 0, 4096 * sizeof( uint32_t ) );
        MetaObject *m = Instance();
        m->max_mipmap_to_draw = 6;
        m->type = type;
        m->heights_mipmap = 0;
        m->x_min = 318;  // group A at 318 .. 319 lies outside the chunk, B at 320 inside
        m->z_min = 320;
        m->area_y_min = 596;
        m->area_y_max = 596;
        // Bounds wide enough to hold every group's height.
        m->y_min = 590;
        m->y_max = 700;
        // A's entries 700 and 701 lie above the chunk's 592 .. 607, so a B that read entry 0 would
        // draw nothing here; only reading entry 2, 600, puts B in the chunk at cell y 600 - 592 =
        // 8.
        for ( int32_t r : { 700, 701, 600 } ) {
            ASSERT_EQ( SUCCESS, MArrayAppendInt32( &m->local_y_references_terrain, r ) );
        }
        ASSERT_EQ( SUCCESS, MArrayAppendUint32( &m->control_values, c.control ) );
        uint32_t generator[ RANDOM_STATE_WORDS ];
        RandomStateSeed( generator, 1 );
        // Only the blocks phase runs; the seeded generator makes the drawing repeatable.
        ASSERT_EQ( SUCCESS, Chunk3dAddMetaObject( chunk, METAOBJECT_PHASE_BLOCKS, m, generator ) );
        // B stands on its own reference, entry 2: block 600, cell 8.
        EXPECT_EQ( WOOD_WORD, Block( chunk, 0, 8, 0 ) ) << c.name << ": B read entry 2";
        // C at x 321, y 596: cell (1, 4, 0).
        EXPECT_EQ( c.c_drawn ? 6u : 0u, Block( chunk, 1, 4, 0 ) ) << c.name;
        // The total of both words: B's block always, plus C's block when the control value admits
        // it.
        EXPECT_EQ( c.c_drawn ? 2 : 1, CountWord( chunk, WOOD_WORD ) + CountWord( chunk, 6u ) ) << c.name;
    }
}

TEST_F( MetaObjectInstances, TypeZeroCandidateAndForeignPlacesCreateNothing ) {
    NewGame();
    Chunk3d *chunk = BareChunk( 20, 63, 20, 0 );
    ASSERT_NE( nullptr, chunk );
    const int32_t before = MArraySize( &chunk->persistent.stable_entities ) +
                           MArraySize( &chunk->persistent.volatile_entities );
    MetaObjectEntityDistribution place;
    MetaObjectEntityDistributionInit( &place );
    ASSERT_EQ( SUCCESS, MetaObjectEntityDistributionCreate( &place ) );
    MetaObjectEntity nothing;
    MetaObjectEntityInit( &nothing );
    ASSERT_EQ( SUCCESS, MetaObjectEntityCreate( &nothing ) );
    nothing.entity_type = 0;
    nothing.y = 1.0f;
    ASSERT_EQ( SUCCESS, MArrayAppend( &place.entities, &nothing ) );
    MetaObjectEntityDestroy( &nothing );
    uint32_t generator[ RANDOM_STATE_WORDS ];
    MetaObject *m = InstanceForOnePlace( &place, generator );
    // The first word of the generator state is watched, and the checks expect it unchanged after
    // each case.
    const uint32_t untouched = generator[ 0 ];
    struct Case {
        const char *name;
        float ox, oz;
    } cases[] = {
        { "a type-0 candidate inside the chunk", 3.0f, 3.0f },
        { "a place in the -x neighbour", -3.0f, 3.0f },
        { "a place in the +z neighbour", 3.0f, 14.0f },
    };
    // These origins put the place at (5.5, 5.5) inside the chunk, at (-0.5, 5.5) in the -x
    // neighbour and at (5.5, 16.5) in the +z neighbour.
    for ( const Case &c : cases ) {
        const float origin[ 3 ] = { c.ox, 0.0f, c.oz };
        EXPECT_EQ( SUCCESS, ChunkAddMetaObjectEntity( chunk, m, origin, &place, -1, generator ) ) << c.name;
        EXPECT_EQ( before, MArraySize( &chunk->persistent.stable_entities ) +
                               MArraySize( &chunk->persistent.volatile_entities ) )
            << c.name;
        EXPECT_EQ( untouched, generator[ 0 ] ) << c.name << ": no draw";
    }
    MetaObjectEntityDistributionDestroy( &place );
}

TEST_F( MetaObjectInstances, ClearRegionRemovesWhatItsEnvelopeTouches ) {
    NewGame();
    // A chunk high in the air, generated whole, holds one log at (8, 8, 8),
    // unturned (its length along z) or turned a quarter about y (along x).
    Chunk3d *chunk = WholeChunk( 20, 63, 20 );
    ASSERT_NE( nullptr, chunk );
    const int32_t log_type = 18;
    const server_model_subtype_t *v =
        &MARRAY_AT( &ServerModelsGet( log_type )->server_model_subtypes, server_model_subtype_t, 0 );
    const bounds_t *upright = &v->bounds_upright_extended;
    // Centred along z means the log reaches max_z on either side of its centre. The next assert
    // keeps max_z more than 0.1 above max_x, so a region 0.05 inside max_z still lies 0.05 beyond
    // max_x, which the fifth case relies on.
    ASSERT_EQ( -upright->min_z, upright->max_z ) << "the data's log is centred along its length";
    ASSERT_LT( upright->max_x + 0.1f, upright->max_z ) << "and longer along z than across";
    struct Case {
        const char *name;
        float yaw;
        bool length_reach;  // the gap is measured from max_z (the reach along x once turned a quarter)
        float gap;          // from that reach to the region
        bool removed;
    } cases[] = {
        { "a region overlapping the body by 0.05 removes the log, its centre outside", 0.0f, false, -0.05f, true },
        { "a region 0.05 beyond the body leaves it", 0.0f, false, 0.05f, false },
        { "turned a quarter, its end reaches 0.05 into the region: removed", 90.0f, true, -0.05f, true },
        { "turned a quarter again, 0.05 short of its end: left", 90.0f, true, 0.05f, false },
        { "unturned after the turned, the same region as its turned end: left", 0.0f, true, -0.05f, false },
        { "turned a quarter once more, its end reaches the region: removed", 90.0f, true, -0.05f, true },
    };
    for ( const Case &c : cases ) {
        const float position[ 3 ] = { 8.0f, 8.0f, 8.0f };
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = -1;
        ASSERT_EQ( SUCCESS, ChunkAddNotMovingEntity( true, true, log_type, 0, chunk, position, c.yaw, &neid, &result,
                                                     false, false, false ) );
        ASSERT_EQ( SPAWN_RESULT_OK, result );
        ASSERT_EQ( 1, NeidToEcCore( &neid )->body_position ) << c.name << ": standing as made";
        const int32_t before = MArraySize( &chunk->persistent.stable_entities );
        // The region starts at the body's reach along x plus the gap: max_x unturned, max_z once
        // turned a quarter; a negative gap overlaps the body.
        const float x0 = 8.0f + ( c.length_reach ? upright->max_z : upright->max_x ) + c.gap;
        // The box is in chunk coordinates, x0 .. x0 + 1 across the full chunk height and depth.
        const float box[ 6 ] = { x0, 0.0f, 0.0f, x0 + 1.0f, 16.0f, 16.0f };
        envelope_t envelope;
        const angle_axis_t none = { 0.0f, { 0.0f, 1.0f, 0.0f } };
        const bounds_t region = { box[ 0 ], box[ 1 ], box[ 2 ], box[ 3 ], box[ 4 ], box[ 5 ] };
        // The envelope is the region's box with no rotation.
        bounds_and_angle_axis_to_envelope( &region, &none, &envelope );
        const float origin[ 3 ] = { 0.0f, 0.0f, 0.0f };
        ASSERT_EQ( SUCCESS, ChunkClearRegion2( chunk, origin, box, &envelope ) );
        EXPECT_EQ( before - ( c.removed ? 1 : 0 ), MArraySize( &chunk->persistent.stable_entities ) ) << c.name;
        // A log the region left is removed here, so no earlier log stands in the next case's way.
        if ( MArraySize( &chunk->persistent.stable_entities ) == before ) {
            ASSERT_EQ( SUCCESS, ChunkRemoveEntityDuringGeneration( &neid ) );
        }
    }
}

TEST_F( MetaObjectInstances, RefusedTemplateEntityIsSkippedAndAFailedAffixDoesNotStopGeneration ) {
    // Captures what the server writes to its log, for the checks below.
    ServerLogFile server_log;
    NewGame();
    Chunk3d *chunk = WholeChunk( 20, 63, 20 );
    ASSERT_NE( nullptr, chunk );
    // One place holding a log at (5.5, 8, 5.5) of the chunk, with an event
    // handler affix naming a script that does not exist.
    MetaObjectEntityDistribution place;
    MetaObjectEntityDistributionInit( &place );
    ASSERT_EQ( SUCCESS, MetaObjectEntityDistributionCreate( &place ) );
    MetaObjectEntity log;
    MetaObjectEntityInit( &log );
    ASSERT_EQ( SUCCESS, MetaObjectEntityCreate( &log ) );
    log.entity_type = 18;
    log.y = 4.0f;
    EntityAffix handler;
    EntityAffixInit( &handler );
    ASSERT_EQ( SUCCESS, EntityAffixCreate( &handler ) );
    handler.type = AFFIX_EVENT_HANDLER;
    handler.event_id = 1;
    ASSERT_EQ( SUCCESS, MStringCopyChars( &handler.text, "no such script" ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &log.affixes, &handler ) );
    EntityAffixDestroy( &handler );
    ASSERT_EQ( SUCCESS, MArrayAppend( &place.entities, &log ) );
    MetaObjectEntityDestroy( &log );
    uint32_t generator[ RANDOM_STATE_WORDS ];
    MetaObject *m = InstanceForOnePlace( &place, generator );
    // Place (2.5, 2.5) plus this origin puts the log at (5.5, 5.5) of the chunk; its height 4
    // above ground 1012 is block 1016, chunk y 8.
    const float origin[ 3 ] = { 3.0f, 0.0f, 3.0f };
    const int32_t before = MArraySize( &chunk->persistent.stable_entities );
    // The log's box reaches 0.15 above and below its position.
    struct Case {
        const char *name;
        int32_t rock_top;  // rock fills x, z 3 .. 7 from y 7 to this first; 0: none
        int32_t added;
        float y;           // the new log's height
        const char *line;  // what the server's log says of it, nullptr: nothing
    } cases[] = {
        { "the first log stands, its refused handler logged", 0, 1, 8.0f, nullptr },
        { "a second log where the first stands lies over it, as bodies at rest may", 0, 1, 8.0f,
          "structure entity of type 18 at (5.5, 8, 5.5) placed over an entity in the way\n" },
        { "rock in its place up to y 8: it stands on it, at 10 (at 9 its bottom, 8.85, is in the rock)", 8, 1,
          10.0f, "structure entity of type 18 at (5.5, 8, 5.5) placed 2 block(s) higher (terrain in the way)\n" },
        { "rock up to the chunk's top: refused and skipped", 15, 0, 0.0f,
          "structure entity of type 18 at (5.5, 8, 5.5) refused (terrain in the way), skipped\n" },
    };
    int32_t expected = before;
    // The cases run in order on one chunk: the first log stays, and the third case's rock is still
    // there, raised higher, in the fourth. In the third case the rock's top block is y 8, so at 9
    // the bottom (8.85) is inside it and at 10 (9.85) it is clear: 2 blocks up.
    for ( const Case &c : cases ) {
        if ( c.rock_top > 0 ) {
            uint32_t *blocks = PersistentData3dBlocksForWrite( &chunk->persistent );
            ASSERT_NE( nullptr, blocks );
            // Rock fills x and z 3 .. 7 around the log's column (5, 5), from y 7 up.
            for ( int y = 7; y <= c.rock_top; y++ ) {
                for ( int z = 3; z <= 7; z++ ) {
                    for ( int x = 3; x <= 7; x++ ) {
                        blocks[ x + 16 * y + 256 * z ] = TR_TERRAIN_ROCK;
                    }
                }
            }
        }
        // Only the lines written during this call are searched.
        const std::string earlier = server_log.Text();
        EXPECT_EQ( SUCCESS, ChunkAddMetaObjectEntity( chunk, m, origin, &place, -1, generator ) ) << c.name;
        expected += c.added;
        ASSERT_EQ( expected, MArraySize( &chunk->persistent.stable_entities ) ) << c.name;
        if ( c.added > 0 ) {
            // The newest entity is the last one in the stable list.
            const entity_t *added = MARRAY_AT( &chunk->persistent.stable_entities, entity_t *, expected - 1 );
            EXPECT_FLOAT_EQ( c.y, added->position[ 1 ] ) << c.name;
        }
        const std::string written = server_log.Text().substr( earlier.size() );
        if ( c.line != nullptr ) {
            EXPECT_NE( std::string::npos, written.find( c.line ) ) << c.name << ": " << written;
        } else {
            EXPECT_EQ( std::string::npos, written.find( "structure entity of type 18" ) ) << c.name << ": " << written;
        }
    }
    // The first log of the run still stands, with the flag set that asks for links on its first
    // simulation.
    const entity_t *placed = MARRAY_AT( &chunk->persistent.stable_entities, entity_t *, before );
    EXPECT_EQ( 18, placed->type );
    EXPECT_FLOAT_EQ( 5.5f, placed->position[ 0 ] );
    EXPECT_FLOAT_EQ( 5.5f, placed->position[ 2 ] );
    EXPECT_NE( 0u, placed->flags & ENTITY_FLAG_CREATE_JOIN_LINKS_ON_FIRST_SIMULATION );
    MetaObjectEntityDistributionDestroy( &place );
}

// --- The loot's scripts on the items ------------------------------------------------------

const int32_t SCROLL = 30;
const int32_t DAGGER = 7;
const int32_t BOOK = 29;
const int32_t LOG = 18;
const char *const scroll_spells[] = { "empty sphere", "fireball", "air pull", "draw from gems", "stone bridge" };

bool HasScript( const parser_t *parser, const char *name ) {
    // An element size of 0 marks a symbol table that was never created, which counts as no script
    // rather than being searched.
    if ( parser->symbol_table.table.element_size == 0 ) {
        return false;
    }
    TestText text( name );
    return SymbolTableFindFunctionSymbol( &parser->symbol_table, &text.s ) != nullptr;
}

// The one entity of the type standing in the chunk's column (x, z), or NULL.
entity_t *EntityAt( Chunk3d *chunk, int32_t type, float x, float z ) {
    // Volatile entities are searched before stable ones. x and z are compared exactly, which
    // matches because items stand at their place's own coordinates, such as 5.5.
    for ( MArray *list : { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities } ) {
        for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
            entity_t *e = MARRAY_AT( list, entity_t *, i );
            if ( e->type == type && e->position[ 0 ] == x && e->position[ 2 ] == z ) {
                return e;
            }
        }
    }
    return nullptr;
}

// What a save and a load of the item keep of its scripts: the read record is
// checked, then given back to the pool.
struct ReadBack {
    bool valid = false;
    bool scroll_spell = false;
    bool dagger_script = false;
};

// A round trip through the entity serializer into a second entity taken from the world's pool; the
// owned array lets EntityArrayEmpty hand it back.
ReadBack SaveAndLoad( World *w, const entity_t *e, const char *script ) {
    ReadBack back;
    MArray bytes;
    MArrayCreate( &bytes, 1, NULL );
    EXPECT_EQ( SUCCESS, EcCoreSerialize( e, &bytes ) );
    MArray owned;
    MArrayCreate( &owned, (int32_t)sizeof( entity_t * ), NULL );
    entity_t *read = nullptr;
    EXPECT_EQ( SUCCESS, WorldEntityAllocate( w, &read ) );
    EXPECT_EQ( SUCCESS, MArrayAppend( &owned, &read ) );
    int32_t cursor = 0;
    // valid starts true, so a failed read shows as false.
    back.valid = true;
    EXPECT_EQ( SUCCESS, EcCoreDeserialize( read, &bytes, &cursor, &back.valid ) );
    // Scripts are looked up only on a record that read back, and each store only behind the flag
    // that marks it: written spells or sentience.
    if ( back.valid ) {
        back.scroll_spell =
            ( read->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) && HasScript( read->written_spells, script );
        back.dagger_script = ( read->flags & ENTITY_FLAG_SENTIENT ) && HasScript( &read->parser, script );
    }
    EntityArrayEmpty( &owned );
    MArrayDestroy( &owned );
    MArrayDestroy( &bytes );
    return back;
}

TEST_F( MetaObjectInstances, ScrollCarriesItsWrittenSpellAndTheDaggerItsScript ) {
    NewGame();
    Chunk3d *chunk = WholeChunk( 20, 63, 20 );
    ASSERT_NE( nullptr, chunk );
    // One template, one place per row below, built with the operations the
    // house and the starter room use.
    MetaObjectType *mot = BoxTemplate( 12, 12, -1 );
    struct Row {
        const char *name;
        int32_t type;
        const char *script_file;  // the dagger's script affix; nullptr: a scroll
        const char *spell_file;   // the scroll's only spell
        const char *expected;     // the script the item carries; nullptr: none
        bool handler_bound;
    } rows[] = {
        { "a scroll whose affix can draw only the stone bridge carries it", SCROLL, nullptr,
          "data/scripts/scrolls/stone bridge.sigil", "stone bridge", false },
        { "a scroll of the first spell of the world's list", SCROLL, nullptr,
          "data/scripts/scrolls/empty sphere.sigil", "empty sphere", false },
        { "the starter dagger carries its own script, its strike handler bound to it", DAGGER,
          "data\\scripts\\dagger.sigil", nullptr, "fiery edge", true },
        { "a dagger naming a script the world did not compile stands without it", DAGGER,
          "data\\scripts\\no such dagger.sigil", nullptr, nullptr, false },
        { "a book's model names written spells: it is made with their empty store", BOOK, nullptr, nullptr, nullptr,
          false },
        { "a script affix on an item that is not sentient is skipped", LOG, "data\\scripts\\dagger.sigil",
          nullptr, nullptr, false },
    };
    for ( const Row &r : rows ) {
        // Each row adds one place to the template; its x and z are replaced later by
        // InstanceForOnePlace.
        ASSERT_EQ( SUCCESS, MotAddEntity( mot, 0, 1.5f, 1.0f, 1.5f, 0, r.type, 0 ) ) << r.name;
        // A book gets no affix, so its written-spell store can come only from its model.
        if ( r.type == BOOK ) {
            continue;
        }
        // The log gets a script affix but no sentient flag.
        if ( r.type == LOG ) {
            ASSERT_EQ( SUCCESS, MotLastEntityAddAffixScript( mot, r.script_file ) );
            continue;
        }
        if ( r.type == SCROLL ) {
            ASSERT_EQ( SUCCESS, MotLastEntityAddAffixWrittenSpell( mot ) );
            // One spell only, then the distribution is normalised, so the scroll's draw has a
            // single choice.
            ASSERT_EQ( SUCCESS, MotLastEntityAffixWrittenSpellAppend( mot, r.spell_file, 1 ) );
            MotLastEntityAffixDistributionNormalize( mot );
        } else {
            // A dagger: sentient, with its script, a handler naming fiery edge, and conscious.
            ASSERT_EQ( SUCCESS, MotLastEntityAddAffixFlag( mot, ENTITY_FLAG_SENTIENT ) );
            ASSERT_EQ( SUCCESS, MotLastEntityAddAffixScript( mot, r.script_file ) );
            ASSERT_EQ( SUCCESS, MotLastEntityAddAffixEventHandler( mot, "fiery edge" ) );
            ASSERT_EQ( SUCCESS, MotLastEntityAddAffixConscious( mot ) );
        }
    }
    uint32_t generator[ RANDOM_STATE_WORDS ];
    // k runs over the six places in the order the rows added them.
    for ( int32_t k = 0; k < 6; k++ ) {
        const Row &r = rows[ k ];
        MetaObjectEntityDistribution *place =
            &MARRAY_AT( &mot->entity_distributions, MetaObjectEntityDistribution, k );
        // Reseeds the generator and fixes the place at (2.5, 2.5) on ground 1012.
        MetaObject *m = InstanceForOnePlace( place, generator );
        // Each item in a column of its own: x 3.5 + 3 (k mod 4), z 5.5 + 6 (k div 4).
        const float origin[ 3 ] = { 1.0f + 3.0f * (float)( k % 4 ), 0.0f, 3.0f + 6.0f * (float)( k / 4 ) };
        ASSERT_EQ( SUCCESS, ChunkAddMetaObjectEntity( chunk, m, origin, place, -1, generator ) ) << r.name;
        // Found by type at origin + 2.5 in both x and z.
        entity_t *e = EntityAt( chunk, r.type, origin[ 0 ] + 2.5f, origin[ 2 ] + 2.5f );
        ASSERT_NE( nullptr, e ) << r.name << ": the item stands whatever its scripts";
        if ( r.type == LOG ) {
            EXPECT_EQ( 0u, e->flags & ENTITY_FLAG_SENTIENT ) << r.name;
            EXPECT_TRUE( EntitySentientIsNull( e ) ) << r.name << ": no parser was made for the script";
            continue;
        }
        if ( r.type == BOOK ) {
            ASSERT_NE( 0u, e->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) << r.name;
            EXPECT_FALSE( EntityWrittenSpellsIsNull( e ) ) << r.name;
            EXPECT_TRUE( SaveAndLoad( world(), e, "none" ).valid ) << r.name << ": a saved book reads back";
            continue;
        }
        if ( r.type == SCROLL ) {
            ASSERT_NE( 0u, e->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) << r.name;
            for ( const char *spell : scroll_spells ) {
                // Exactly one of the five spells, the expected one, must be present.
                EXPECT_EQ( std::string( spell ) == r.expected, HasScript( e->written_spells, spell ) )
                    << r.name << ": " << spell;
            }
            const ReadBack back = SaveAndLoad( world(), e, r.expected );
            EXPECT_TRUE( back.valid ) << r.name << ": a saved scroll of sentient instructions reads back";
            EXPECT_TRUE( back.scroll_spell ) << r.name << ": the spell survives the save";
            continue;
        }
        ASSERT_NE( 0u, e->flags & ENTITY_FLAG_SENTIENT ) << r.name;
        EXPECT_NE( 0, e->conscious ) << r.name;
        EXPECT_EQ( r.expected != nullptr, HasScript( &e->parser, "fiery edge" ) ) << r.name;
        // The handler slot for the affix's event: once bound it holds the symbol's resolving value
        // with ADDR_OBJECT_SPACE set, and -1 when nothing was bound.
        const int32_t handler = e->event_handlers[ MOT_AFFIX_EVENT_ID - EV_MIN ];
        if ( r.handler_bound ) {
            TestText name( "fiery edge" );
            const symbol_t *symbol = SymbolTableFindFunctionSymbol( &e->parser.symbol_table, &name.s );
            ASSERT_NE( nullptr, symbol ) << r.name;
            EXPECT_EQ( symbol->resolving_value | ADDR_OBJECT_SPACE, handler ) << r.name;
            const ReadBack back = SaveAndLoad( world(), e, "fiery edge" );
            EXPECT_TRUE( back.valid ) << r.name << ": a saved dagger of sentient instructions reads back";
            EXPECT_TRUE( back.dagger_script ) << r.name;
        } else {
            EXPECT_EQ( -1, handler ) << r.name << ": no script, so the handler found nothing to bind";
        }
    }
}

// What one fresh world put in and around its centre house: the instance and
// every entity in the house's box, as text. The second test compares.
std::string first_world_house;

// Loads the level-3 column chunk holding the centre, takes its first instance as the house, and
// generates every level-0 chunk over it. Each entity whose x and z fall in the house's box is
// written as type@x,y,z and the loot counters are tallied; an empty string means no house was
// found.
std::string CentreHouseAndItsEntities( World *w, int *logs, int *backpacks, int *tools, int *scatter_inside, int *books,
                                       int *taught, int *scrolls, int *written ) {
    *logs = *backpacks = *tools = *scatter_inside = *books = *taught = *scrolls = *written = 0;
    ucid_t top = { 15, -1, 15, 3 };
    Chunk2d *col = nullptr;
    EXPECT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &top, CHUNK_GET_MODE_PERFORM_PREFETCH, &col, CHUNK2D_LAYERS_ALL, 0 ) );
    if ( col == nullptr || MArraySize( &col->internal_metaobjects ) == 0 ) {
        return "";
    }
    const MetaObject *house = &MARRAY_AT( &col->internal_metaobjects, MetaObject, 0 );
    std::string text;
    // Level-0 chunks over the house, from below its floor to above its roof.
    const int cy0 = ( house->y_min - 8 ) >> 4;
    const int cy1 = ( house->y_max + 8 ) >> 4;
    for ( int cz = house->z_min >> 4; cz <= house->z_max >> 4; cz++ ) {
        for ( int cy = cy0; cy <= cy1; cy++ ) {
            for ( int cx = house->x_min >> 4; cx <= house->x_max >> 4; cx++ ) {
                ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
                Chunk3d *chunk = nullptr;
                EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                                CHUNK3D_LAYERS_ALL, 0 ) );
                if ( chunk == nullptr ) {
                    continue;
                }
                const MArray *lists[ 2 ] = { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities };
                for ( const MArray *list : lists ) {
                    for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
                        const entity_t *e = MARRAY_AT( list, entity_t *, i );
                        // Entity positions are local to their chunk: world x = cx * 16 + position
                        // x.
                        const float x = (float)( cx * 16 ) + e->position[ 0 ];
                        const float y = (float)( cy * 16 ) + e->position[ 1 ];
                        const float z = (float)( cz * 16 ) + e->position[ 2 ];
                        // The box is half-open, so block x_max counts up to x_max + 1.
                        if ( x < (float)house->x_min || x >= (float)( house->x_max + 1 ) || z < (float)house->z_min ||
                             z >= (float)( house->z_max + 1 ) ) {
                            continue;
                        }
                        text += std::to_string( e->type ) + "@" + std::to_string( x ) + "," + std::to_string( y ) +
                                "," + std::to_string( z ) + " ";
                        if ( e->type == SCROLL ) {
                            // A scroll carries the one spell its affix drew.
                            int spells = 0;
                            std::string carried;
                            // Counts the spells present; a scroll counts as written only when
                            // exactly one is.
                            for ( const char *spell : scroll_spells ) {
                                if ( ( e->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) &&
                                     HasScript( e->written_spells, spell ) ) {
                                    spells++;
                                    carried = spell;
                                }
                            }
                            *scrolls += 1;
                            *written += spells == 1;
                            text += "scroll:" + carried + " ";
                        }
                        if ( e->type == 29 ) {
                            // A book carries the one skill level its affix drew.
                            MBitField skills;
                            MBitFieldInit( &skills );
                            bool found = false;
                            // The book's learnable skills are read into a bit field, and the first
                            // skill and its level go into the text.
                            EXPECT_EQ( SUCCESS, EntityTagsGetTagContainsLearnableSkills( e, &skills, &found ) );
                            const SkillFamily *family = nullptr;
                            const Skill *skill = nullptr;
                            int32_t level = 0;
                            if ( found ) {
                                SkillSetGetFirstSkill( &skills, &family, &skill, &level );
                                MBitFieldDestroy( &skills );
                            }
                            *books += 1;
                            *taught += found && skill != nullptr;
                            text += std::string( "book:" ) + ( skill != nullptr ? MStringText( &skill->name ) : "-" ) +
                                    std::to_string( level ) + " ";
                        }
                        *logs += e->type == 18 && ( x == 2034.5f || x == 2037.5f ) &&
                                 ( z == 2010.25f || z == 2016.75f );
                        *backpacks += e->type == 5 && x == 2032.5f && z == 2012.5f;
                        *tools += ( e->type == 16 || e->type == 17 ) && x == 2032.5f && z == 2011.5f;
                        // The clear region covers template x 4 .. 16, z 4 .. 12.
                        const bool inside = x >= 2031.0f && x < 2044.0f && z >= 2010.0f && z < 2019.0f &&
                                            y >= (float)house->area_y_max && y < (float)( house->area_y_max + 6 );
                        *scatter_inside += inside && ( e->type == 6 || e->type == 10 || e->type == 11 ||
                                                       e->type == 12 || e->type == 24 || e->type == 26 ||
                                                       e->type == 31 || e->type == 22 );
                    }
                }
            }
        }
    }
    (void)w;
    // The house's corner and area heights head the text, so two worlds are compared on both
    // placement and contents.
    return std::to_string( house->x_min ) + " " + std::to_string( house->z_min ) + " " +
           std::to_string( house->area_y_min ) + " " + std::to_string( house->area_y_max ) + " | " + text;
}

void CheckCentreHouse( World *w ) {
    int logs = 0, backpacks = 0, tools = 0, scatter_inside = 0, books = 0, taught = 0, scrolls = 0, written = 0;
    const std::string house = CentreHouseAndItsEntities( w, &logs, &backpacks, &tools, &scatter_inside, &books,
                                                         &taught, &scrolls, &written );
    ASSERT_FALSE( house.empty() );
    EXPECT_EQ( 4, logs ) << "the four logs on the north and south walls: " << house;
    EXPECT_EQ( 1, backpacks ) << house;
    EXPECT_EQ( 1, tools ) << "the shovel or the axe of the first loot place: " << house;
    EXPECT_EQ( 0, scatter_inside ) << "vegetation is cleared from the house: " << house;
    EXPECT_EQ( books, taught ) << "every book of the loot teaches a skill level: " << house;
    EXPECT_GT( books, 0 ) << "the fixed world's centre house holds books among its loot: " << house;
    EXPECT_GT( scrolls, 0 ) << "the fixed world's centre house holds a scroll among its loot: " << house;
    EXPECT_EQ( scrolls, written ) << "every scroll of the loot carries one of the five spells: " << house;
    // first_world_house lasts for the whole test program: the first call records the text, and any
    // later call in the same run must match it.
    if ( first_world_house.empty() ) {
        first_world_house = house;
    } else {
        EXPECT_EQ( first_world_house, house ) << "two fresh worlds hold the same centre house";
    }
}

TEST_F( MetaObjectInstances, NewWorldsCentreHouseStandsWithItsLogsBackpackAndLoot ) {
    NewGame();
    CheckCentreHouse( world() );
}

TEST_F( MetaObjectInstances, SecondFreshWorldHoldsTheSameCentreHouse ) {
    NewGame();
    CheckCentreHouse( world() );
}

// --- Every item of the structures around the spawn ------------------------------------

// An item a structure's place holds: its type and the world column (x, z) of
// the place, which an item standing higher keeps.
using ItemKey = std::tuple<int32_t, double, double>;

struct SpawnStructures {
    std::map<ItemKey, int> expected;             // items per key
    std::map<int, std::vector<ItemKey>> keys;    // by the template's level
    std::set<std::tuple<int, int, int>> chunks;  // the level-0 chunks generated
    int instances[ 6 ] = {};                     // by level
};

// The items the places of instance m draw: every place its flavorer admits,
// holding the candidate its control value picks (the lottery of the drawing,
// taken as it is), unless that candidate is nothing.
void ExpectItems( const MetaObject *m, const MetaObjectType *mot, SpawnStructures *s ) {
    for ( int32_t e = 0; e < MArraySize( &mot->entity_distributions ); e++ ) {
        const MetaObjectEntityDistribution *place =
            &MARRAY_AT( &mot->entity_distributions, MetaObjectEntityDistribution, e );
        ASSERT_FALSE( place->uses_local_y ) << "the house and the tower place their items on global heights";
        if ( ! MotFlavorerAllowsInstance( m, &place->flavorer, false, &m->local_y_references_entities, 0, 0 ) ) {
            continue;
        }
        int32_t pick = 0;
        // A place with an empty distribution always holds its first candidate; otherwise the
        // instance's control value at the place's index picks one.
        if ( ! MArrayIsEmpty( &place->distribution.values ) ) {
            pick = DistributionMap( &place->distribution,
                                    MARRAY_AT( &m->control_values, uint32_t, place->control_variable_index ) );
        }
        const int32_t type = MARRAY_AT( &place->entities, MetaObjectEntity, pick ).entity_type;
        if ( type == 0 ) {
            continue;
        }
        // Keyed by world column: the instance's corner plus the place's offset; an item raised
        // above its place keeps this x and z.
        const ItemKey key{ type, (double)m->x_min + (double)place->x, (double)m->z_min + (double)place->z };
        s->expected[ key ]++;
        s->keys[ m->max_mipmap_to_draw ].push_back( key );
    }
}

// Generates every level-0 chunk of the instance, from a chunk below its
// lowest to one above its highest block once its heights are refined.
void GenerateInstance( const MetaObject *m, SpawnStructures *s ) {
    const auto get = [ s ]( int cx, int cy, int cz ) {
        ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
        Chunk3d *chunk = nullptr;
        ASSERT_EQ( SUCCESS,
                   Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, CHUNK3D_LAYERS_ALL, 0 ) );
        // An ASSERT inside the lambda only returns from the lambda; the ASSERT_NO_FATAL_FAILURE
        // around each call passes the failure up.
        ASSERT_NE( nullptr, chunk );
        s->chunks.insert( { cx, cy, cz } );
    };
    // Any level-0 chunk of its column refines the instance's heights.
    ASSERT_NO_FATAL_FAILURE( get( m->x_min >> 4, ( m->y_min + m->y_max ) / 2 >> 4, m->z_min >> 4 ) );
    for ( int cy = ( m->y_min >> 4 ) - 1; cy <= ( m->y_max >> 4 ) + 1; cy++ ) {
        for ( int cz = m->z_min >> 4; cz <= m->z_max >> 4; cz++ ) {
            for ( int cx = m->x_min >> 4; cx <= m->x_max >> 4; cx++ ) {
                ASSERT_NO_FATAL_FAILURE( get( cx, cy, cz ) );
            }
        }
    }
}

// The houses of the level-3 column chunks up to 4 from the spawn's (15, 15)
// and the towers of the level-5 ones up to 1 from (3, 3), every item of
// every place counted in the chunks. Random instances overlap there (two
// houses 5 blocks apart at x 2098 and 2103, a house in the tower at x 1578):
// an item whose place another structure's wall takes stands on that wall, and
// no instance's clear region takes another's items away.
TEST_F( MetaObjectInstances, EveryItemOfTheStructuresAroundTheSpawnIsInItsChunk ) {
    ServerLogFile log;
    NewGame();
    struct Level {
        int m;
        int reach;
        const char *name;
    } levels[] = { { 3, 4, "house" }, { 5, 1, "tower" } };
    SpawnStructures s;
    for ( const Level &level : levels ) {
        // The spawn's chunk at this level is block >> (4 + m); both axes must give the same index,
        // so one value serves as the square's centre.
        const int centre = SERVER_SPAWN_BLOCK_X >> ( 4 + level.m );
        ASSERT_EQ( centre, SERVER_SPAWN_BLOCK_Z >> ( 4 + level.m ) );
        // A square of (2 * reach + 1)^2 column chunks: 81 for the houses and 9 for the towers.
        for ( int cz = centre - level.reach; cz <= centre + level.reach; cz++ ) {
            for ( int cx = centre - level.reach; cx <= centre + level.reach; cx++ ) {
                ucid_t ucid = { (int16_t)cx, -1, (int16_t)cz, (int16_t)level.m };
                Chunk2d *col = nullptr;
                ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &col,
                                                                CHUNK2D_LAYERS_ALL, 0 ) );
                ASSERT_NE( nullptr, col );
                // Both internal and border-zone instances are counted and generated.
                for ( MArray *list : { &col->internal_metaobjects, &col->border_zone_metaobjects } ) {
                    for ( int32_t k = 0; k < MArraySize( list ); k++ ) {
                        const MetaObject *m = &MARRAY_AT( list, MetaObject, k );
                        ASSERT_EQ( level.m, m->max_mipmap_to_draw );
                        ASSERT_EQ( 0, m->type ) << "mode 0 has one template per level";
                        ASSERT_NO_FATAL_FAILURE( ExpectItems(
                            m, MetaObjectTypesGet( &world()->metaobject_types, level.m, m->type ), &s ) );
                        ASSERT_NO_FATAL_FAILURE( GenerateInstance( m, &s ) );
                        s.instances[ level.m ]++;
                    }
                }
            }
        }
    }
    std::map<ItemKey, int> found;
    std::vector<std::string> inside_built;
    for ( const auto &[ cx, cy, cz ] : s.chunks ) {
        ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
        Chunk3d *chunk = nullptr;
        ASSERT_EQ( SUCCESS,
                   Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, CHUNK3D_LAYERS_ALL, 0 ) );
        ASSERT_NE( nullptr, chunk );
        for ( const MArray *list : { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities } ) {
            for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
                const entity_t *e = MARRAY_AT( list, entity_t *, i );
                // A body's foot and middle: neither inside a whole block of
                // the structures' stone or wood.
                const bounds_t *bounds = EntityStaticGetBounds( e->type, e->model_variant, 0 );
                for ( float part : { 0.01f, 0.5f } ) {
                    // The foot is at 1% of the body's height above its bottom and the middle at
                    // half; a height outside 0 .. 16 lies in another chunk and is skipped.
                    const float y = e->position[ 1 ] + bounds->min_y + part * ( bounds->max_y - bounds->min_y );
                    if ( y < 0.0f || y >= 16.0f ) {
                        continue;
                    }
                    const uint32_t block =
                        MARRAY_AT( &chunk->persistent.block_array, uint32_t,
                                   (int32_t)e->position[ 0 ] + 16 * (int32_t)y + 256 * (int32_t)e->position[ 2 ] );
                    // A full cube of any material from TR_TERRAIN_BLACKSTONE to TR_TERRAIN_WOOD
                    // counts as built; the first hit records the body and stops its checks.
                    const uint32_t material = TR_BLOCK_MATERIAL( block );
                    if ( TR_BLOCK_FORM( block ) == FORM_FULL_CUBE && material >= TR_TERRAIN_BLACKSTONE &&
                         material <= TR_TERRAIN_WOOD ) {
                        inside_built.push_back( "type " + std::to_string( e->type ) + " at " +
                                                std::to_string( 16.0 * cx + e->position[ 0 ] ) + ", " +
                                                std::to_string( 16.0 * cy + y ) + ", " +
                                                std::to_string( 16.0 * cz + e->position[ 2 ] ) );
                        break;
                    }
                }
                const ItemKey key{ e->type, 16.0 * cx + (double)e->position[ 0 ],
                                   16.0 * cz + (double)e->position[ 2 ] };
                // Only entities at an expected key are counted; other entities in the chunks are
                // ignored.
                if ( s.expected.count( key ) != 0 ) {
                    found[ key ]++;
                }
            }
        }
    }
    for ( const Level &level : levels ) {
        const std::vector<ItemKey> &keys = s.keys[ level.m ];
        // More than five instances per level, and more than five items per instance on average.
        EXPECT_GT( s.instances[ level.m ], 5 ) << level.name;
        EXPECT_GT( keys.size(), 5u * (size_t)s.instances[ level.m ] ) << level.name << ": the places hold items";
        int missing = 0;
        for ( const ItemKey &key : keys ) {
            // An item counts as missing when fewer entities stand at its key than the places put
            // there, which allows two places to share a key.
            if ( found[ key ] < s.expected[ key ] ) {
                missing++;
                ADD_FAILURE() << level.name << " item of type " << std::get<0>( key ) << " at x "
                              << std::get<1>( key ) << ", z " << std::get<2>( key ) << " is not in its chunk";
            }
        }
        EXPECT_EQ( 0, missing ) << level.name << ": of " << keys.size() << " items of " << s.instances[ level.m ]
                                << " instances";
    }
    // The tower stands on the lowest ground under it: on a hillside its stone
    // fills ground that grew plants, which its clear regions take away.
    std::string inside;
    for ( const std::string &body : inside_built ) {
        inside += "  " + body + "\n";
    }
    EXPECT_EQ( 0u, inside_built.size() ) << "bodies inside the structures' whole blocks:\n" << inside;
    const std::string text = log.Text();
    // No place may be refused, and at least one item must have been raised over terrain.
    EXPECT_EQ( std::string::npos, text.find( "refused" ) ) << text;
    EXPECT_NE( std::string::npos, text.find( "higher (terrain in the way)" ) )
        << "the overlapping instances raise some items: " << text;
}

}  // namespace

namespace {

// World mode 1: the starter room stands next to the centre with its dagger.
// The mode's other templates of level 3 end at the same corner, and their
// clear regions would sweep the room's items away: the test keeps the room
// alone at its level, and no random instance beside it.
class StarterRoomWorld : public MetaObjectInstances {
  protected:
    void AdjustSettings() override {
        server.settings.world_mode = 1;
        server.settings.place_random_templates = false;
    }
};

// The starter room (type 0 of level 3) is centre-placed to end at x 2047,
// z 2022; its dagger's place (3.5, 2.5) grown by the margin of 4 stands at
// x 2035 + 7.5 = 2042.5, z 2005 + 6.5 = 2011.5.
TEST_F( StarterRoomWorld, TheGeneratedDaggerCarriesItsScriptAndItsStrikeHandler ) {
    // Keeps only type 0 of level 3, the room, before NewGame generates anything.
    MArrayTruncate( &MARRAY_AT( &world()->metaobject_types.mipmap_collections, MipmapMotCollection, 3 ).types, 1 );
    NewGame();
    ucid_t top = { 15, -1, 15, 3 };
    Chunk2d *col = nullptr;
    ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &top, CHUNK_GET_MODE_PERFORM_PREFETCH, &col, CHUNK2D_LAYERS_ALL, 0 ) );
    ASSERT_NE( nullptr, col );
    ASSERT_GE( MArraySize( &col->internal_metaobjects ), 1 );
    const MetaObject *room = &MARRAY_AT( &col->internal_metaobjects, MetaObject, 0 );
    ASSERT_EQ( 0, room->type );
    ASSERT_EQ( 2035, room->x_min );
    ASSERT_EQ( 2005, room->z_min );
    const entity_t *dagger = nullptr;
    // Walks up the column one chunk at a time, from 8 blocks below the room to 8 above, stopping
    // at the first chunk that holds the dagger.
    for ( int cy = ( room->y_min - 8 ) >> 4; cy <= ( room->y_max + 8 ) >> 4 && dagger == nullptr; cy++ ) {
        // 2042 >> 4 = 127 and 2011 >> 4 = 125, so the dagger's local position is 2042.5 - 2032 =
        // 10.5 and 2011.5 - 2000 = 11.5.
        ucid_t ucid = { 2042 >> 4, (int16_t)cy, 2011 >> 4, 0 };
        Chunk3d *chunk = nullptr;
        ASSERT_EQ( SUCCESS,
                   Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, CHUNK3D_LAYERS_ALL, 0 ) );
        if ( chunk != nullptr ) {
            dagger = EntityAt( chunk, DAGGER, 2042.5f - 16.0f * ( 2042 >> 4 ), 2011.5f - 16.0f * ( 2011 >> 4 ) );
        }
    }
    ASSERT_NE( nullptr, dagger ) << "the starter room's dagger";
    ASSERT_NE( 0u, dagger->flags & ENTITY_FLAG_SENTIENT );
    EXPECT_NE( 0, dagger->conscious );
    TestText name( "fiery edge" );
    const symbol_t *symbol = SymbolTableFindFunctionSymbol( &dagger->parser.symbol_table, &name.s );
    ASSERT_NE( nullptr, symbol ) << "the dagger's own script";
    EXPECT_EQ( symbol->resolving_value | ADDR_OBJECT_SPACE, dagger->event_handlers[ MOT_AFFIX_EVENT_ID - EV_MIN ] )
        << "a strike runs the dagger's own script";
}

}  // namespace

