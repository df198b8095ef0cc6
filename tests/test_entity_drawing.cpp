// Entity drawing: the skeleton's poses and the texture stride of DrawModel,
// the volatile, virtual and stable entities as they land in a container,
// records from the server that the models cannot draw, the lock of the stable
// entities, and the pixels of the frame's entity pass. The program runs on a
// virtual display of its own.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "c_client_model.h"
#include "c_client_world.h"
#include "c_draw_entities.h"
#include "c_gal.h"
#include "c_gal_programs.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_mutex_array.h"
#include "s_client_messages.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_sim_solid.h"
#include "test_gal_support.h"
#include "test_gl_support.h"
#include "test_gal_layer_support.h"
#include "test_client_support.h"
#include "test_entity_support.h"
#include "test_support.h"

namespace {

// A triangle with corners (0, 0, 0), (1, 0, 0), (0, 1, 0), no size controls.
model_vertex_block_t Triangle( float scale = 1.0f, float x0 = 0.0f, float y0 = 0.0f ) {
    model_vertex_block_t t;
    memset( &t, 0, sizeof( t ) );
    const float corners[ 3 ][ 2 ] = { { 0, 0 }, { 1, 0 }, { 0, 1 } };
    for ( int32_t v = 0; v < 3; v++ ) {
        t.vertices[ v ].pos = { x0 + scale * corners[ v ][ 0 ], y0 + scale * corners[ v ][ 1 ], 0.0f };
        t.vertices[ v ].txt_x = corners[ v ][ 0 ];
        t.vertices[ v ].txt_y = corners[ v ][ 1 ];
    }
    t.x_size_control_index = t.y_size_control_index = t.z_size_control_index = -1;
    t.txt_x_size_control_index = t.txt_y_size_control_index = -1;
    return t;
}

skeleton_step_t Step( int32_t kind, float x, float y, float z, float factor, int32_t control, int32_t triangle ) {
    skeleton_step_t s;
    s.step_values[ 0 ] = x;
    s.step_values[ 1 ] = y;
    s.step_values[ 2 ] = z;
    s.step_values[ 3 ] = factor;
    s.control_index = control;
    s.kind = kind;
    s.first_triangle = triangle;
    return s;
}

// A subtype built by hand: no texture manager behind its ids.
struct Subtype {
    client_model_subtype_t s;
    Subtype() {
        client_model_subtype_tInit( &s );
        client_model_subtype_tCreate( &s );
    }
    ~Subtype() { client_model_subtype_tDestroy( &s ); }
};

void Fill( client_model_subtype_t *s, const std::vector<model_vertex_block_t> &triangles,
           const std::vector<int32_t> &ids, int32_t variants, const std::vector<skeleton_step_t> &steps = {} ) {
    for ( const model_vertex_block_t &t : triangles ) {
        ASSERT_EQ( SUCCESS, MArrayAppend( &s->triangles, &t ) );
    }
    for ( int32_t id : ids ) {
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &s->texture_ids, id ) );
    }
    for ( const skeleton_step_t &step : steps ) {
        ASSERT_EQ( SUCCESS, MArrayAppend( &s->skeleton, &step ) );
    }
    s->nb_rendering_variants = variants;
}

// Every vertex of the container, parts in order.
std::vector<gal_vertex_t> Vertices( const toc_t *toc ) {
    std::vector<gal_vertex_t> out;
    for ( int32_t p = 0; p < MArraySize( &toc->tpts ); p++ ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, p );
        for ( int32_t v = 0; v < TptVertexCount( tpt ); v++ ) {
            out.push_back( *TptVertex( tpt, v ) );
        }
    }
    return out;
}

std::vector<int32_t> PartTextures( const toc_t *toc ) {
    std::vector<int32_t> out;
    for ( int32_t p = 0; p < MArraySize( &toc->tpts ); p++ ) {
        out.push_back( MARRAY_AT( &toc->tpts, tpt_t, p ).texture_id );
    }
    return out;
}

void ExpectAt( const gal_vertex_t &v, float x, float y, float z, const char *what ) {
    EXPECT_NEAR( x, v.position.x, 1e-6 ) << what;
    EXPECT_NEAR( y, v.position.y, 1e-6 ) << what;
    EXPECT_NEAR( z, v.position.z, 1e-6 ) << what;
}

TEST( DrawModel, TheSkeletonRaisesThenTurnsTheTrianglesAfterItsSteps ) {
    TestCoreUp();
    Subtype sub;
    Fill( &sub.s, { Triangle(), Triangle() }, { 10, 11 }, 1,
          { Step( SKELETON_STEP_TRANSLATE, 0, 1, 0, 0, -1, 0 ), Step( SKELETON_STEP_ROTATE, 1, 0, 0, 2, 0, 1 ) } );
    TestToc toc;
    mat4_t m;
    Matrix4Identity( &m );
    const float values[ 6 ] = { 45, 0, 0, 0, 0, 0 };  // 2 x 45 = 90 degrees about x
    ASSERT_EQ( SUCCESS, DrawModel( &toc, &m, &sub.s, values, 1.0f, 0 ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 10, 11 } ), PartTextures( &toc.toc ) );
    const std::vector<gal_vertex_t> v = Vertices( &toc.toc );
    ASSERT_EQ( 6u, v.size() );
    ExpectAt( v[ 0 ], 0, 1, 0, "triangle 0 raised by one" );
    ExpectAt( v[ 1 ], 1, 1, 0, "triangle 0 raised by one" );
    ExpectAt( v[ 2 ], 0, 2, 0, "triangle 0 raised by one" );
    ExpectAt( v[ 3 ], 0, 1, 0, "triangle 1's origin stays on the raised axis" );
    ExpectAt( v[ 4 ], 1, 1, 0, "x is the axis" );
    ExpectAt( v[ 5 ], 0, 1, 1, "y turned onto z by 90 degrees" );
    EXPECT_EQ( 1.0f, m.m[ 13 ] ) << "the caller's matrix keeps the steps";
    EXPECT_NEAR( 1.0f, m.m[ 6 ], 1e-6 ) << "and the turn";
}

TEST( DrawModel, TheVariantPicksEveryStrideEntryAndAnEmptySubtypeStillMovesTheMatrix ) {
    TestCoreUp();
    Subtype sub;
    Fill( &sub.s, { Triangle(), Triangle(), Triangle() }, { 100, 101, 102, 103, 104, 105, 106, 107, 108 }, 3 );
    TestToc toc;
    mat4_t m;
    Matrix4Identity( &m );
    const float values[ 6 ] = {};
    ASSERT_EQ( SUCCESS, DrawModel( &toc, &m, &sub.s, values, 1.0f, 1 ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 101, 104, 107 } ), PartTextures( &toc.toc ) ) << "entries 1 + 3i";

    Subtype empty;
    Fill( &empty.s, {}, {}, -1, { Step( SKELETON_STEP_TRANSLATE, 2, 0, 0, 0, -1, 0 ) } );
    TestToc none;
    Matrix4Identity( &m );
    ASSERT_EQ( SUCCESS, DrawModel( &none, &m, &empty.s, values, 1.0f, 0 ) );
    EXPECT_EQ( 0, none.Parts() );
    EXPECT_EQ( 2.0f, m.m[ 12 ] );
}

// --- Volatile, virtual and stable entities --------------------------------------------------

entity_record_t Record( int32_t type, int32_t subtype, int32_t variant, float x, int32_t viewer ) {
    entity_record_t r;
    memset( &r, 0, sizeof( r ) );
    const float position[ 3 ] = { x, 0.0f, 0.0f };
    const float rotation[ 4 ] = { 0.0f, 1.0f, 0.0f, 0.0f };
    memcpy( r.bytes, position, 12 );
    memcpy( r.bytes + ENTITY_RECORD_ROTATION, rotation, 16 );
    memcpy( r.bytes + ENTITY_RECORD_TYPE, &type, 4 );
    memcpy( r.bytes + ENTITY_RECORD_SUBTYPE, &subtype, 4 );
    memcpy( r.bytes + ENTITY_RECORD_VIEWER, &viewer, 4 );
    memcpy( r.bytes + ENTITY_RECORD_VARIANT, &variant, 4 );
    return r;
}

std::vector<uint8_t> Virtual( int32_t type, int32_t subtype, int32_t highlight, int32_t cx, int32_t level, float ox,
                              int32_t variant = 0 ) {
    std::vector<uint8_t> v;
    for ( int32_t value : { type, subtype, highlight, cx, 0, 0, level } ) {
        PutInt32( v, value );
    }
    for ( float value : { ox, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f } ) {
        PutFloat( v, value );
    }
    PutInt32( v, variant );
    return v;
}

// The table with type 1 drawn by one triangle of texture 7 in one variant,
// and the lists of two slots.
struct EntityTables {
    void Up() {
        TestCoreUp();
        ASSERT_EQ( SUCCESS, ClientModelsCreate() );
        AddSubtype( 1, { Triangle() }, { 7 }, 1 );
        ClientEntitiesInit();
        ASSERT_EQ( SUCCESS, ClientEntitiesCreate( 2 ) );
        client_world.slot_count = -1;
        for ( int32_t a = 0; a < 3; a++ ) {
            client_world.visible_terrain[ a ] = 3;
        }
        GalSingleton.frame_phase = 0.0f;
    }
    void Down() {
        ClientEntitiesDestroy();
        for ( ClientModel &model : client_models ) {
            // The ids were never the texture manager's.
            for ( int32_t i = 0; i < MArraySize( &model.client_model_subtypes ); i++ ) {
                MArrayEmpty( &MARRAY_AT( &model.client_model_subtypes, client_model_subtype_t, i ).texture_ids );
            }
        }
        ClientModelsDestroy();
        for ( int32_t a = 0; a < 3; a++ ) {
            client_world.visible_terrain[ a ] = 0;
        }
    }
    void AddSubtype( int32_t type, const std::vector<model_vertex_block_t> &triangles,
                     const std::vector<int32_t> &ids, int32_t variants ) {
        MArray *subtypes = &ClientModelsGet( type )->client_model_subtypes;
        ASSERT_EQ( SUCCESS, MArrayAppendEmpty( subtypes ) );
        Fill( (client_model_subtype_t *)MArrayGetLast( subtypes ), triangles, ids, variants );
    }
    void AddVolatile( int32_t slot, const entity_record_t &record ) {
        ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( slot )->list_volatile, &record ) );
    }
    void AddStable( int32_t slot, const entity_record_t &record ) {
        ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( slot )->list_stable, &record ) );
    }
    void AddVirtual( const std::vector<uint8_t> &record ) {
        ASSERT_EQ( SUCCESS, MArrayAppend( &client_entities.virtual_entities, record.data() ) );
    }
    // The x of every drawn triangle's first corner, in drawing order.
    static std::vector<float> Xs( const toc_t *toc ) {
        std::vector<float> out;
        const std::vector<gal_vertex_t> v = Vertices( toc );
        for ( size_t i = 0; i < v.size(); i += 3 ) {
            out.push_back( v[ i ].position.x );
        }
        return out;
    }
};

class EntityPassTest : public ::testing::Test, protected EntityTables {
  protected:
    void SetUp() override { Up(); }
    void TearDown() override { Down(); }
};

TEST_F( EntityPassTest, FirstPersonLeavesTheViewerOutAndDrawsTheVirtualEntities ) {
    AddVolatile( 0, Record( 1, 0, 0, 2.0f, 1 ) );  // the viewer's own entity
    AddVolatile( 0, Record( 1, 0, 0, 5.0f, 0 ) );
    AddVolatile( 1, Record( 1, 0, 0, 9.0f, 1 ) );  // linked under the viewer
    AddVolatile( 1, Record( 1, 0, 0, 7.0f, 0 ) );
    // Chunk (1, 0, 0), level 0, offset 0.5, radius 3: 16 + 48 + 0.5.
    AddVirtual( Virtual( 1, 0, 0, 1, 0, 0.5f ) );
    struct Case {
        uint8_t first_person;
        std::vector<float> xs;
        const char *view;
    };
    const Case cases[] = {
        { 1, { 5.0f, 7.0f, 64.5f }, "first person" },
        { 0, { 2.0f, 5.0f, 9.0f, 7.0f }, "orbit and free" },
    };
    for ( const Case &c : cases ) {
        TestToc toc;
        ASSERT_EQ( SUCCESS, BuildVolatileEntities( &toc, &client_entities.entries, c.first_person ) );
        EXPECT_EQ( c.xs, Xs( &toc.toc ) ) << c.view;
    }
}

TEST_F( EntityPassTest, AHighlightedVirtualEntityPulsesOverSixtyFrames ) {
    AddVirtual( Virtual( 1, 0, 1, 0, 0, 0.0f ) );
    AddVirtual( Virtual( 1, 0, 0, 0, 0, 0.0f ) );
    struct Case {
        int32_t frame;
        float brightness;
    };
    for ( const Case &c : { Case{ 0, 1.2f }, Case{ 15, 1.4f }, Case{ 45, 1.0f }, Case{ 30, 1.2f } } ) {
        GalSingleton.frame_phase = (float)( c.frame % 600 ) / 600.0f;
        TestToc toc;
        ASSERT_EQ( SUCCESS, BuildVolatileEntities( &toc, &client_entities.entries, 1 ) );
        const std::vector<gal_vertex_t> v = Vertices( &toc.toc );
        ASSERT_EQ( 6u, v.size() );
        EXPECT_NEAR( c.brightness, v[ 0 ].color[ 0 ], 1e-5 ) << "frame " << c.frame;
        EXPECT_EQ( 1.0f, v[ 3 ].color[ 0 ] ) << "not highlighted, frame " << c.frame;
    }
}

TEST_F( EntityPassTest, RecordsTheModelsCannotDrawAreSkippedAndCounted ) {
    AddSubtype( 2, { Triangle() }, { 1, 2, 3 }, 3 );  // type 2: three variants
    AddSubtype( 3, { Triangle() }, {}, -1 );          // type 3: no textures loaded
    struct Case {
        entity_record_t record;
        std::vector<uint8_t> virtual_record;
        const char *why;
    };
    const Case cases[] = {
        { Record( 0, 0, 0, 0, 0 ), {}, "type 0" },
        { Record( 32, 0, 0, 0, 0 ), {}, "type 32" },
        { Record( 1, 5, 0, 0, 0 ), {}, "subtype 5 of a one-subtype model" },
        { Record( 1, -1, 0, 0, 0 ), {}, "subtype -1" },
        { Record( 3, 0, 0, 0, 0 ), {}, "a variant of a subtype without textures" },
        { {}, Virtual( 1, 0, 0, 0, 7, 0.0f ), "a virtual entity at level 7" },
        { {}, Virtual( 1, 0, 0, 0, -1, 0.0f ), "a virtual entity at level -1" },
        { {}, Virtual( 33, 0, 0, 0, 0, 0.0f ), "a virtual entity of type 33" },
    };
    for ( const Case &c : cases ) {
        MArrayEmpty( &MonsterListEntry( 0 )->list_volatile );
        MArrayEmpty( &client_entities.virtual_entities );
        if ( c.virtual_record.empty() ) {
            AddVolatile( 0, c.record );
        } else {
            AddVirtual( c.virtual_record );
        }
        const int32_t before = entity_drawing_skipped.load();
        TestToc toc;
        ASSERT_EQ( SUCCESS, BuildVolatileEntities( &toc, &client_entities.entries, 1 ) ) << c.why;
        EXPECT_EQ( before + 1, entity_drawing_skipped.load() ) << c.why;
        EXPECT_TRUE( Vertices( &toc.toc ).empty() ) << c.why;
    }
}

// A look the model lacks is the model's fault, not the entity's: the body is
// drawn in its first look, volatile, virtual and stable alike, and the
// client's log names the type once in the run, however many records and
// frames come.
TEST_F( EntityPassTest, AVariantItsModelLacksIsDrawnWithVariantZeroAndItsTypeLoggedOnce ) {
    AddSubtype( 2, { Triangle(), Triangle() }, { 21, 22, 23, 24, 25, 26 }, 3 );  // type 2: three variants
    AddSubtype( 5, { Triangle() }, { 51 }, 1 );                                    // type 5: one
    // Whatever earlier cases left uncounted is reported before the log opens.
    EntityDrawingReportSkipped();
    ClientLogFile log;
    struct Case {
        entity_record_t record;
        std::vector<uint8_t> virtual_record;
        bool stable;
        std::vector<int32_t> textures;  // variant 0's: entries 0 and 3 of type 2, entry 0 of type 5
        const char *why;
    };
    const Case cases[] = {
        { Record( 2, 0, 3, 0, 0 ), {}, false, { 21, 24 }, "variant 3 of 3" },
        { Record( 2, 0, -1, 0, 0 ), {}, false, { 21, 24 }, "variant -1" },
        { Record( 2, 0, 1, 0, 0 ), {}, false, { 22, 25 }, "variant 1 of 3 is its own" },
        { Record( 5, 0, 1, 0, 0 ), {}, false, { 51 }, "the second look of a one-look model" },
        { {}, Virtual( 5, 0, 0, 0, 0, 0.0f, 1 ), false, { 51 }, "a virtual entity's second look" },
        { Record( 5, 0, 1, 0, 0 ), {}, true, { 51 }, "a stable entity's second look" },
    };
    const int32_t skipped = entity_drawing_skipped.load();
    for ( const Case &c : cases ) {
        MArrayEmpty( &MonsterListEntry( 0 )->list_volatile );
        MArrayEmpty( &MonsterListEntry( 0 )->list_stable );
        MArrayEmpty( &client_entities.virtual_entities );
        TestToc toc;
        if ( c.stable ) {
            AddStable( 0, c.record );
            ASSERT_EQ( SUCCESS, RenderChunkStableEntities( &toc, 0, &client_entities.entries ) ) << c.why;
        } else {
            if ( c.virtual_record.empty() ) {
                AddVolatile( 0, c.record );
            } else {
                AddVirtual( c.virtual_record );
            }
            ASSERT_EQ( SUCCESS, BuildVolatileEntities( &toc, &client_entities.entries, 1 ) ) << c.why;
        }
        EXPECT_EQ( c.textures, PartTextures( &toc.toc ) ) << c.why;
        EXPECT_EQ( 3 * c.textures.size(), Vertices( &toc.toc ).size() ) << c.why << ": every triangle drawn";
        // A frame's report after each record: the lines come once all the same.
        EntityDrawingReportSkipped();
    }
    EXPECT_EQ( skipped, entity_drawing_skipped.load() ) << "no body left out";
    EXPECT_EQ( ( 1u << 2 ) | ( 1u << 5 ), entity_drawing_missing_variants.load() & ( ( 1u << 2 ) | ( 1u << 5 ) ) );
    const std::string text = log.Text();
    const std::string two = "The model of entity type 2 () lacks a rendering variant the server sent: drawn with "
                            "variant 0.\n";
    const std::string five = "The model of entity type 5 () lacks a rendering variant the server sent: drawn with "
                             "variant 0.\n";
    EXPECT_EQ( two + five, text ) << "one line a type, in the order of the types";
}

TEST_F( EntityPassTest, StableEntitiesAreBakedAtTheirOffsetsUnderTheListsLock ) {
    AddStable( 1, Record( 1, 0, 0, 3.5f, 1 ) );  // the viewer flag does not count here
    AddStable( 1, Record( 32, 0, 0, 1.0f, 0 ) );
    TestToc toc;
    const int32_t before = entity_drawing_skipped.load();
    ASSERT_EQ( SUCCESS, RenderChunkStableEntities( &toc, 1, &client_entities.entries ) );
    EXPECT_EQ( std::vector<float>{ 3.5f }, Xs( &toc.toc ) );
    EXPECT_EQ( before + 1, entity_drawing_skipped.load() ) << "type 32 skipped";
}

int32_t FailingDraw( toc_t *, mat4_t *, const client_model_subtype_t *, const float *, float, int32_t ) {
    return 1;
}

TEST_F( EntityPassTest, AFailingStableEntityLeavesTheListsUnlocked ) {
    AddStable( 0, Record( 1, 0, 0, 0.0f, 0 ) );
    stable_entities_draw_model = FailingDraw;
    TestToc toc;
    EXPECT_NE( SUCCESS, RenderChunkStableEntities( &toc, 0, &client_entities.entries ) );
    stable_entities_draw_model = DrawModel;
    // Another thread takes the lock: it would wait for ever on one left held.
    std::atomic<bool> taken{ false };
    std::thread other( [ &taken ] {
        MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
        MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
        taken = true;
    } );
    for ( int32_t i = 0; i < 60000 && !taken; i++ ) {
        std::this_thread::sleep_for( std::chrono::milliseconds( 1 ) );
    }
    if ( !taken ) {
        other.detach();
        FAIL() << "mutex 11 is still held";
    }
    other.join();
}

// --- The pass on the GPU ------------------------------------------------------------------

// The graphics layer as its creation leaves it, a per-frame container with
// GPU objects, and type 4: a quad of side 0.5 around its origin in a solid
// (100, 100, 100) texture.
class EntityPassGpuTest : public GalLayerTest, protected EntityTables {
  protected:
    void SetUp() override {
        GalLayerTest::SetUp();
        Up();
        if ( gl_window == nullptr ) {
            return;
        }
        GalTocAllocateResources( &toc_, true );
        grey_ = SolidTexture( 100, 100, 100 );
        AddSubtype( 4, { Triangle( 0.5f, -0.25f, -0.25f ), Quad2() }, { grey_, grey_ }, 1 );
    }
    void TearDown() override {
        if ( gl_window != nullptr ) {
            GalTocReleaseResources( &toc_ );
        }
        Down();
        GalLayerTest::TearDown();
    }
    // The quad's other half: (0.25, -0.25), (0.25, 0.25), (-0.25, 0.25).
    static model_vertex_block_t Quad2() {
        model_vertex_block_t t = Triangle( 0.5f, -0.25f, -0.25f );
        t.vertices[ 0 ].pos = { 0.25f, -0.25f, 0.0f };
        t.vertices[ 1 ].pos = { 0.25f, 0.25f, 0.0f };
        t.vertices[ 2 ].pos = { -0.25f, 0.25f, 0.0f };
        return t;
    }
    TestToc toc_;
    int32_t grey_ = -1;
};

TEST_F( EntityPassGpuTest, WithNoRecordsTheContainerIsStillEmptiedCommittedAndDrawn ) {
    REQUIRE_GL_CONTEXT();
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc_, grey_ ) );
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc_, -1, 1, -1, 1, 0, 0, 1, 1, 0, 1, 0, 1 ) );
    OffscreenTarget target( 64, 64 );
    BindStandardProgramNeutrally();
    {
        GlDrawGuard guard;
        ASSERT_EQ( SUCCESS, DrawVolatileEntities( &toc_, identity_matrix, &client_entities.entries, 1 ) );
    }
    EXPECT_TRUE( Vertices( &toc_.toc ).empty() ) << "last frame's geometry is gone";
    EXPECT_EQ( 0, TptIndexCount( toc_.Part( 0 ) ) ) << "its part keeps only its storage";
    EXPECT_EQ( 1, toc_.toc.valid_toc );
    EXPECT_EQ( 0, toc_.toc.committed_vertex_bytes ) << "the commit gave the buffers nothing";
    EXPECT_EQ( -1, GalSingleton.bound_shader );
    GLint program = -1;
    glGetIntegerv( GL_CURRENT_PROGRAM, &program );
    EXPECT_EQ( 0, program ) << "the program is unbound";
}

TEST_F( EntityPassGpuTest, AVirtualEntityAppearsWhereItProjectsAndPulsesWhenHighlighted ) {
    REQUIRE_GL_CONTEXT();
    client_world.visible_terrain[ 0 ] = client_world.visible_terrain[ 1 ] = client_world.visible_terrain[ 2 ] = 0;
    // At x = 0.5 in clip space: pixels 40 to 55 of 64.
    AddVirtual( Virtual( 4, 0, 1, 0, 0, 0.5f ) );
    struct Case {
        int32_t frame;
        int grey;
    };
    for ( const Case &c : { Case{ 0, 120 }, Case{ 15, 140 }, Case{ 45, 100 } } ) {
        GalSingleton.frame_phase = (float)c.frame / 600.0f;
        OffscreenTarget target( 64, 64 );
        glClearColor( 0, 0, 0, 1 );
        glClearDepth( 1.0 );
        glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
        BindStandardProgramNeutrally();
        {
            GlDrawGuard guard;
            ASSERT_EQ( SUCCESS, DrawVolatileEntities( &toc_, identity_matrix, &client_entities.entries, 1 ) );
        }
        EXPECT_RGB_NEAR( ReadPixel( 48, 32 ), c.grey, c.grey, c.grey, "frame " << c.frame );
        EXPECT_RGB_NEAR( ReadPixel( 16, 32 ), 0, 0, 0, "nothing at the origin, frame " << c.frame );
        glDisable( GL_DEPTH_TEST );
    }
}

// --- The shipped models' looks ----------------------------------------------------------

// The game's 31 models from data/, textured on the virtual display's
// context, and the client's lists of one slot.
class ShippedLooksTest : public GalLayerTest {
  protected:
    void SetUp() override {
        GalLayerTest::SetUp();
        if ( gl_window == nullptr || HasFatalFailure() ) {
            return;
        }
        // The models name their matters: the table the server builds first.
        ASSERT_NO_FATAL_FAILURE( TestServerTablesUp() );
        ASSERT_NO_FATAL_FAILURE( models_.Up() );
        ClientEntitiesInit();
        ASSERT_EQ( SUCCESS, ClientEntitiesCreate( 1 ) );
        entities_up_ = true;
        client_world.slot_count = -1;
    }
    void TearDown() override {
        if ( entities_up_ ) {
            ClientEntitiesDestroy();
        }
        models_.Down();
        GalLayerTest::TearDown();
    }
    // Triangles per texture file in the container, by the files' names.
    std::map<std::string, int32_t> TrianglesByTexture( const toc_t *toc,
                                                       const std::vector<std::string> &names ) {
        std::map<std::string, int32_t> out;
        for ( int32_t p = 0; p < MArraySize( &toc->tpts ); p++ ) {
            const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, p );
            std::string name = "texture " + std::to_string( tpt->texture_id );
            for ( const std::string &n : names ) {
                if ( models_.TextureOf( ( "data\\images\\models\\" + n + ".png" ).c_str() ) == tpt->texture_id ) {
                    name = n;
                }
            }
            if ( TptVertexCount( tpt ) > 0 ) {
                out[ name ] += TptVertexCount( tpt ) / 3;
            }
        }
        return out;
    }
    ShippedClientModels models_;
    bool entities_up_ = false;
};

const int32_t kHuman = 1;
const int32_t kWildSnorkeling = 8;
const int32_t kWolf = 9;
const int32_t kSlabOfMeat = 15;
const int32_t kLog = 18;

// Each row: an entity as the server holds it, the look the server sends for
// it (its own EntityUpdateIconVariant, or a look given outright), and the
// triangles each texture file is drawn with, counted by hand from
// scripts/make_models.py. A human: torso 6 quads (tunic), arms 12 (skin),
// head 6 (5 skin, the face 1), hair 6, legs 12 (trousers): 84 triangles. A
// four-legged body: body 6 (fur, the wild snorkeling's hide), head 6 (5 fur,
// the face 1), snout 6, legs 24 (fur): 84. A slab of meat and a log: one box, 12.
TEST_F( ShippedLooksTest, EachStateIsDrawnWithTheLookTheServerSendsForIt ) {
    REQUIRE_GL_CONTEXT();
    struct Row {
        const char *name;
        int32_t type;
        int32_t conscious;
        bool alive;
        float cooked_level;
        int32_t variant;  // -1: the server's own rule says it
        std::map<std::string, int32_t> triangles;
    };
    const Row rows[] = {
        { "a wolf awake", kWolf, 1, true, -1.0f, -1, { { "fur", 70 }, { "fur_face", 2 }, { "snout", 12 } } },
        { "a wolf asleep", kWolf, 0, true, -1.0f, -1, { { "fur", 70 }, { "fur_face_asleep", 2 }, { "snout", 12 } } },
        { "a wolf dead", kWolf, 0, false, -1.0f, -1, { { "fur", 70 }, { "fur_face_asleep", 2 }, { "snout", 12 } } },
        { "a wild snorkeling dead", kWildSnorkeling, 0, false, -1.0f, -1,
          { { "hide", 70 }, { "hide_face_asleep", 2 }, { "snout", 12 } } },
        { "a human awake", kHuman, 1, true, -1.0f, -1,
          { { "skin", 34 }, { "face", 2 }, { "hair", 12 }, { "tunic", 12 }, { "trousers", 24 } } },
        { "a human dead", kHuman, 0, false, -1.0f, -1,
          { { "skin", 34 }, { "face_asleep", 2 }, { "hair", 12 }, { "tunic", 12 }, { "trousers", 24 } } },
        { "a raw slab", kSlabOfMeat, 1, false, 0.5f, -1, { { "meat", 12 } } },
        { "a cooked slab", kSlabOfMeat, 1, false, 1.0f, -1, { { "meat_cooked", 12 } } },
        { "a log in a look its model lacks", kLog, 1, false, -1.0f, 1, { { "wood", 12 } } },
    };
    const std::vector<std::string> names = { "fur",  "fur_face", "fur_face_asleep", "hide", "hide_face",
                                             "hide_face_asleep", "snout", "skin", "face", "face_asleep", "hair",
                                             "tunic", "trousers", "meat", "meat_cooked", "wood" };
    const int32_t skipped = entity_drawing_skipped.load();
    for ( const Row &row : rows ) {
        const ClientModel *model = ClientModelsGet( row.type );
        entity_t entity;
        entity_tInit( &entity );
        entity.type = row.type;
        entity.flags = MARRAY_AT( &model->base_model.model_subtypes, model_subtype_t, 0 ).flags;
        if ( !row.alive ) {
            entity.flags &= ~ENTITY_FLAG_ALIVE;
        }
        entity.conscious = row.conscious;
        entity.matters.matter1.cooked_level = row.cooked_level;
        EntityUpdateIconVariant( &entity );
        const int32_t variant = row.variant >= 0 ? row.variant : entity.icon_variant;
        MArrayEmpty( &MonsterListEntry( 0 )->list_volatile );
        const entity_record_t record = Record( row.type, 0, variant, 0.0f, 0 );
        ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( 0 )->list_volatile, &record ) );
        TestToc toc;
        ASSERT_EQ( SUCCESS, BuildVolatileEntities( &toc, &client_entities.entries, 0 ) ) << row.name;
        EXPECT_EQ( row.triangles, TrianglesByTexture( &toc.toc, names ) ) << row.name;
    }
    EXPECT_EQ( skipped, entity_drawing_skipped.load() ) << "every body drawn";
    EXPECT_EQ( 1u << kLog, entity_drawing_missing_variants.load() & ( ( 1u << kHuman ) | ( 1u << kWildSnorkeling ) |
                                                                      ( 1u << kWolf ) | ( 1u << kSlabOfMeat ) |
                                                                      ( 1u << kLog ) ) )
        << "only the log's second look is missing";
}

// Every look the server can send for a shipped model is one the model draws:
// the server sends look 1 for a model with eyes (asleep, dead) and for the
// slab of meat, look 0 for every other, and the subtype sent is one of the
// model's own (the server keeps an entity's subtype inside the same file's).
TEST_F( ShippedLooksTest, EveryLookTheServerCanSendIsOneItsModelHas ) {
    REQUIRE_GL_CONTEXT();
    for ( int32_t type = ENTITY__TYPE_MIN; type <= ENTITY__TYPE_MAX; type++ ) {
        const ClientModel *model = ClientModelsGet( type );
        const uint64_t flags = MARRAY_AT( &model->base_model.model_subtypes, model_subtype_t, 0 ).flags;
        const int32_t looks = ( flags & ENTITY_FLAG_MODEL_HAS_EYES ) || type == kSlabOfMeat ? 2 : 1;
        for ( int32_t s = 0; s < MArraySize( &model->client_model_subtypes ); s++ ) {
            const client_model_subtype_t *subtype =
                &MARRAY_AT( &model->client_model_subtypes, client_model_subtype_t, s );
            EXPECT_GT( MArraySize( &subtype->triangles ), 0 ) << "type " << type << " subtype " << s;
            EXPECT_GE( subtype->nb_rendering_variants, looks ) << "type " << type << " subtype " << s;
            for ( int32_t v = 0; v < looks; v++ ) {
                EXPECT_EQ( subtype, EntityDrawableSubtype( type, s, v ) ) << "type " << type << " subtype " << s;
            }
        }
        EXPECT_EQ( looks, MArraySize( &model->base_model.icon_filenames ) ) << "type " << type << ": an icon a look";
    }
}

// A fire as the server sends it: at the centre of the burning body's box,
// turned as the body is, the box's size (0.02 larger on each side) in its
// first three pose values. Its flames are the box: every vertex drawn lies on
// it and its corners are reached, in the stable list (a fire rests) and the
// volatile one alike. The shipped model stands 0.6 x 0.8 x 0.6 from its foot;
// a size that is not three positive numbers leaves it so. Boxes worked by hand: the
// centre plus and minus half of each size, x and z swapped by a quarter turn
// about y.
TEST_F( ShippedLooksTest, AFireIsDrawnAroundTheBoxTheServerGivesIt ) {
    REQUIRE_GL_CONTEXT();
    const int32_t kFire = 20;
    struct Row {
        const char *name;
        float angle;
        float size[ 3 ];
        float low[ 3 ], high[ 3 ];
    };
    const float nan = std::nanf( "" );
    const Row rows[] = {
        { "an upright book", 0.0f, { 0.24f, 0.54f, 0.84f }, { 4.88f, 0.73f, 1.58f }, { 5.12f, 1.27f, 2.42f } },
        { "a quarter turn", 90.0f, { 0.24f, 0.54f, 0.84f }, { 4.58f, 0.73f, 1.88f }, { 5.42f, 1.27f, 2.12f } },
        { "a log's box", 0.0f, { 2.04f, 0.54f, 0.54f }, { 3.98f, 0.73f, 1.73f }, { 6.02f, 1.27f, 2.27f } },
        // The model's 0.3 and 0.8 as its file keeps them, in 2048ths: 614 and 1638.
        { "no size", 0.0f, { 0.0f, nan, -1.0f }, { 4.7001953f, 1.0f, 1.7001953f }, { 5.2998047f, 1.7998047f, 2.2998047f } },
        { "one size missing", 0.0f, { 0.24f, 0.54f, 0.0f }, { 4.7001953f, 1.0f, 1.7001953f },
          { 5.2998047f, 1.7998047f, 2.2998047f } },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.name );
        entity_record_t record = Record( kFire, 0, 0, 5.0f, 0 );
        const float position[ 3 ] = { 5.0f, 1.0f, 2.0f };
        const float rotation[ 4 ] = { row.angle, 0.0f, 1.0f, 0.0f };
        memcpy( record.bytes, position, 12 );
        memcpy( record.bytes + ENTITY_RECORD_ROTATION, rotation, 16 );
        memcpy( record.bytes + ENTITY_RECORD_CONTROLS, row.size, 12 );
        for ( bool stable : { true, false } ) {
            MArrayEmpty( &MonsterListEntry( 0 )->list_volatile );
            MArrayEmpty( &MonsterListEntry( 0 )->list_stable );
            ASSERT_EQ( SUCCESS, MArrayAppend( stable ? &MonsterListEntry( 0 )->list_stable
                                                     : &MonsterListEntry( 0 )->list_volatile,
                                              &record ) );
            TestToc toc;
            if ( stable ) {
                ASSERT_EQ( SUCCESS, RenderChunkStableEntities( &toc, 0, &client_entities.entries ) );
            } else {
                ASSERT_EQ( SUCCESS, BuildVolatileEntities( &toc, &client_entities.entries, 0 ) );
            }
            const std::vector<gal_vertex_t> drawn = Vertices( &toc.toc );
            ASSERT_FALSE( drawn.empty() ) << ( stable ? "stable" : "volatile" );
            float low[ 3 ] = { drawn[ 0 ].position.x, drawn[ 0 ].position.y, drawn[ 0 ].position.z };
            float high[ 3 ] = { low[ 0 ], low[ 1 ], low[ 2 ] };
            for ( const gal_vertex_t &v : drawn ) {
                const float p[ 3 ] = { v.position.x, v.position.y, v.position.z };
                for ( int32_t a = 0; a < 3; a++ ) {
                    low[ a ] = std::min( low[ a ], p[ a ] );
                    high[ a ] = std::max( high[ a ], p[ a ] );
                }
            }
            for ( int32_t a = 0; a < 3; a++ ) {
                EXPECT_NEAR( row.low[ a ], low[ a ], 1e-5f ) << ( stable ? "stable" : "volatile" ) << " axis " << a;
                EXPECT_NEAR( row.high[ a ], high[ a ], 1e-5f ) << ( stable ? "stable" : "volatile" ) << " axis " << a;
            }
        }
    }
    MArrayEmpty( &MonsterListEntry( 0 )->list_volatile );
    MArrayEmpty( &MonsterListEntry( 0 )->list_stable );
}

// --- A night and a kill, through the server and the client's messages ------------------

// The game's client playing a new game on the server of a scripting world,
// the shipped models textured on the display's context: what the server
// sends lands in the client's lists through the message layer, and the
// entity pass draws those lists.
class NightAndKillTest : public GameClientWorld {
  protected:
    void SetUp() override {
        REQUIRE_GL_CONTEXT();
        GameClientWorld::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE( GalLayerUp() );
        gal_up_ = true;
        ASSERT_NO_FATAL_FAILURE( models_.Up() );
    }
    void TearDown() override {
        models_.Down();
        if ( gal_up_ ) {
            GalLayerDown();
        }
        GameClientWorld::TearDown();
    }
    // The records of the types in that look in the client's lists (the world
    // grows creatures of its own, which may sleep too).
    static int32_t InClientLists( std::vector<int32_t> types, int32_t look ) {
        int32_t count = 0;
        for ( int32_t s = 0; s < MArraySize( &client_entities.entries ); s++ ) {
            const monster_list_entry_t *entry = &MARRAY_AT( &client_entities.entries, monster_list_entry_t, s );
            for ( const MArray *list : { &entry->list_volatile, &entry->list_stable } ) {
                for ( int32_t r = 0; r < MArraySize( list ); r++ ) {
                    const uint8_t *bytes = MARRAY_AT( list, entity_record_t, r ).bytes;
                    for ( int32_t type : types ) {
                        count += (int32_t)MArrayUint8LoadUint32( bytes + ENTITY_RECORD_TYPE ) == type &&
                                 (int32_t)MArrayUint8LoadUint32( bytes + ENTITY_RECORD_VARIANT ) == look;
                    }
                }
            }
        }
        return count;
    }
    // The client's whole entity pass as the frame and the mesh builder run
    // it: the volatile records, then every slot's stable ones; the triangles
    // drawn with the texture.
    int32_t DrawAll( int32_t texture ) {
        TestToc volatile_toc;
        TestToc stable_toc;
        EXPECT_EQ( SUCCESS, BuildVolatileEntities( &volatile_toc, &client_entities.entries, 0 ) ) << ErrorText();
        for ( int32_t s = 0; s < MArraySize( &client_entities.entries ); s++ ) {
            EXPECT_EQ( SUCCESS, RenderChunkStableEntities( &stable_toc, s, &client_entities.entries ) );
        }
        EntityDrawingReportSkipped();
        int32_t triangles = 0;
        for ( toc_t *toc : { &volatile_toc.toc, &stable_toc.toc } ) {
            for ( int32_t p = 0; p < MArraySize( &toc->tpts ); p++ ) {
                const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, p );
                triangles += tpt->texture_id == texture ? TptVertexCount( tpt ) / 3 : 0;
            }
        }
        return triangles;
    }
    ShippedClientModels models_;
    bool gal_up_ = false;
};

// The night: a tired wolf beside the player falls asleep by itself; then a
// kill: a human beside the player takes its death wound. Each time the server
// sends the body's second look, the client's lists hold it and the pass draws
// the body with its eyes shut; the client's log has no skipped record and no
// missing look.
TEST_F( NightAndKillTest, ASleepingWolfAndADeadHumanAreDrawnWithTheirEyesShut ) {
    ASSERT_NO_FATAL_FAILURE( ToPlaying() );
    // Whatever earlier cases left uncounted is reported before the log opens.
    EntityDrawingReportSkipped();
    ClientLogFile log;
    const int32_t skipped = entity_drawing_skipped.load();
    const uint32_t missing = entity_drawing_missing_variants.load();
    InteractiveSocket *socket = ServerClientSocket();
    ASSERT_NE( nullptr, socket );
    const int32_t fur_face_asleep = models_.TextureOf( "data\\images\\models\\fur_face_asleep.png" );
    const int32_t face_asleep = models_.TextureOf( "data\\images\\models\\face_asleep.png" );
    ASSERT_NE( -1, fur_face_asleep );
    ASSERT_NE( -1, face_asleep );

    // The night, 22:48, past the wolf's waking hours: a wolf worn out with
    // sleepiness stands idle until it drops asleep (an upright body at the
    // top category, idle five game minutes, then the fall's countdown).
    world()->daytime = 0.95f;
    const neid_t wolf = Spawn( socket, kWolf, 2.0f );
    ASSERT_TRUE( NeidIsValid( &wolf ) );
    entity_t *w = NeidToEcCore( &wolf );
    w->sleepy = ATTRIBUTE_MAX_VALUE;
    ASSERT_TRUE( RoundsUntil( [ w ] { return w->conscious == 0; }, 3000 ) ) << "the wolf falls asleep";
    ASSERT_TRUE( w->flags & ENTITY_FLAG_ALIVE ) << "asleep, not dead";
    ASSERT_TRUE( RoundsUntil( [] { return InClientLists( { kWolf }, 1 ) > 0; }, 400 ) )
        << "the sleeping wolf's second look reaches the client";
    // A face of two triangles a furred body with its eyes shut.
    EXPECT_EQ( 2 * InClientLists( { kWolf, kWildSnorkeling }, 1 ), DrawAll( fur_face_asleep ) )
        << "the sleepers' faces, shut";

    // The kill: a human beside the player takes a wound at its death level
    // (1,000 of the model), and the living step lets it die.
    const neid_t human = Spawn( socket, kHuman, -2.0f );
    ASSERT_TRUE( NeidIsValid( &human ) );
    entity_t *h = NeidToEcCore( &human );
    h->damaged = 1000;
    ASSERT_TRUE( RoundsUntil( [ h ] { return !( h->flags & ENTITY_FLAG_ALIVE ); }, 400 ) ) << "the human dies";
    ASSERT_TRUE( RoundsUntil( [] { return InClientLists( { kHuman }, 1 ) > 0; }, 400 ) )
        << "the dead human's second look reaches the client";
    EXPECT_EQ( 2 * InClientLists( { kHuman }, 1 ), DrawAll( face_asleep ) ) << "the dead face, shut";

    EXPECT_EQ( skipped, entity_drawing_skipped.load() ) << "no record left undrawn";
    EXPECT_EQ( missing, entity_drawing_missing_variants.load() ) << "no look missing";
    const std::string text = log.Text();
    EXPECT_EQ( std::string::npos, text.find( "Skipped" ) ) << text;
    EXPECT_EQ( std::string::npos, text.find( "lacks a rendering variant" ) ) << text;
}

// A book put down beside the player and set alight on the server: the fire
// the server makes reaches the client's lists, and its flames are drawn as
// the book's box 0.02 larger on each side, centred where the server put the
// fire (the middle of the book's box), not as the model's own 0.6 x 0.8 x 0.6
// standing on that point.
TEST_F( NightAndKillTest, ABurningBookIsDrawnInsideItsFlames ) {
    const int32_t kBook = 29;
    const int32_t kFire = 20;
    ASSERT_NO_FATAL_FAILURE( ToPlaying() );
    InteractiveSocket *socket = ServerClientSocket();
    ASSERT_NE( nullptr, socket );
    const neid_t book = Spawn( socket, kBook, 2.0f );
    ASSERT_TRUE( NeidIsValid( &book ) );
    const bounds_t box = ServerModelsGetServerSubtype( kBook, NeidToEcCore( &book )->model_variant )->bounds_upright;
    {
        // Lit as it is put down; it burns for a good while yet.
        SimulationContext context;
        ASSERT_EQ( SUCCESS, EntitySetOnFire( &context, &book, 20000 ) ) << ErrorText();
    }
    ASSERT_TRUE( RoundsUntil( [ & ] { return InClientLists( { kFire }, 0 ) > 0; }, 400 ) )
        << "the fire reaches the client";
    // The fire's record, wherever it is listed, and its own frame.
    const uint8_t *fire = nullptr;
    for ( int32_t s = 0; s < MArraySize( &client_entities.entries ) && fire == nullptr; s++ ) {
        const monster_list_entry_t *entry = &MARRAY_AT( &client_entities.entries, monster_list_entry_t, s );
        for ( const MArray *list : { &entry->list_volatile, &entry->list_stable } ) {
            for ( int32_t r = 0; r < MArraySize( list ) && fire == nullptr; r++ ) {
                const uint8_t *bytes = MARRAY_AT( list, entity_record_t, r ).bytes;
                if ( (int32_t)MArrayUint8LoadUint32( bytes + ENTITY_RECORD_TYPE ) == kFire ) {
                    fire = bytes;
                }
            }
        }
    }
    ASSERT_NE( nullptr, fire );
    angle_axis_t turn;
    float place[ 3 ];
    memcpy( place, fire, 12 );
    memcpy( &turn.angle, fire + ENTITY_RECORD_ROTATION, 4 );
    memcpy( &turn.axis, fire + ENTITY_RECORD_ROTATION + 4, 12 );
    mat4_t frame;
    EntityModelMatrix( &frame, place, &turn );
    const float *m = frame.m;
    // Every flame's corner in the fire's own frame: the inverse of a turn is
    // its transpose. The pass draws the volatile records, the stable ones
    // chunk by chunk.
    TestToc volatile_toc;
    TestToc stable_toc;
    ASSERT_EQ( SUCCESS, BuildVolatileEntities( &volatile_toc, &client_entities.entries, 0 ) );
    for ( int32_t s = 0; s < MArraySize( &client_entities.entries ); s++ ) {
        ASSERT_EQ( SUCCESS, RenderChunkStableEntities( &stable_toc, s, &client_entities.entries ) );
    }
    const int32_t flames = models_.TextureOf( "data\\images\\models\\fire.png" );
    ASSERT_NE( -1, flames );
    float low[ 3 ] = { 1e9f, 1e9f, 1e9f };
    float high[ 3 ] = { -1e9f, -1e9f, -1e9f };
    int32_t corners = 0;
    for ( const toc_t *toc : { &volatile_toc.toc, &stable_toc.toc } ) {
        for ( int32_t p = 0; p < MArraySize( &toc->tpts ); p++ ) {
            const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, p );
            for ( int32_t v = 0; tpt->texture_id == flames && v < TptVertexCount( tpt ); v++ ) {
                const gal_vertex_t *vertex = TptVertex( tpt, v );
                const float d[ 3 ] = { vertex->position.x - m[ 12 ], vertex->position.y - m[ 13 ],
                                       vertex->position.z - m[ 14 ] };
                for ( int32_t a = 0; a < 3; a++ ) {
                    const float local = m[ 4 * a ] * d[ 0 ] + m[ 4 * a + 1 ] * d[ 1 ] + m[ 4 * a + 2 ] * d[ 2 ];
                    low[ a ] = std::min( low[ a ], local );
                    high[ a ] = std::max( high[ a ], local );
                }
                corners++;
            }
        }
    }
    ASSERT_GT( corners, 0 ) << "the flames are drawn";
    const float size[ 3 ] = { box.max_x - box.min_x + 0.04f, box.max_y - box.min_y + 0.04f,
                              box.max_z - box.min_z + 0.04f };
    for ( int32_t a = 0; a < 3; a++ ) {
        EXPECT_NEAR( -size[ a ] / 2, low[ a ], 1e-4f ) << "axis " << a;
        EXPECT_NEAR( size[ a ] / 2, high[ a ], 1e-4f ) << "axis " << a;
    }
}

}  // namespace
