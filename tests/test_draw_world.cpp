// The world frame's CPU side: the day's colours, the animation phase, the
// take-over of the terrain sets from the mesh builder, the highlighted
// primitives as they land in the per-frame container, the uniform senders'
// guard, and what the frame does with an own-entity reference the server got
// wrong. No GL context here: a frame that reached a GL call would crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "c_chunk_meshes.h"
#include "c_client_world.h"
#include "c_draw_world.h"
#include "c_gal.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "cs_error.h"
#include "cs_mutex_array.h"
#include "test_gal_support.h"
#include "test_support.h"

namespace {

class DrawWorldTest : public CoreTest {};

// --- The day's colours ----------------------------------------------------------------

struct Rgb {
    float r, g, b;
};

// Turns 0 to 255 channel values into the 0 to 1 floats the record holds. Halves such as 96.5 let a
// ramp's midpoint be written exactly.
Rgb Over255( float r, float g, float b ) {
    return { r / 255.0f, g / 255.0f, b / 255.0f };
}

// One row of the table gives the expected sky rows 1 to 3, the ambient colour and the saturation
// for one daytime. Row 0 is compared only where check_row0 is set.
struct DaytimeCase {
    const char *name;
    float daytime;
    Rgb row1, row2, row3, ambient;
    float saturation;
    bool check_row0;
    Rgb row0;
};

// Compares the first three floats of a sky row, or of the ambient colour, with an Rgb. Each
// failure is labelled with what.
void ExpectRgb( const Rgb &expected, const float *actual, double tolerance, const char *what ) {
    EXPECT_NEAR( expected.r, actual[ 0 ], tolerance ) << what;
    EXPECT_NEAR( expected.g, actual[ 1 ], tolerance ) << what;
    EXPECT_NEAR( expected.b, actual[ 2 ], tolerance ) << what;
}

TEST_F( DrawWorldTest, TheDayColoursFollowTheTimeOfDay ) {
    const Rgb night = Over255( 8, 33, 89 );
    const Rgb night_ambient = Over255( 60, 60, 120 );
    const Rgb sky = Over255( 135, 206, 235 );
    const Rgb white = { 1, 1, 1 };
    const Rgb night_row0 = { 0, 0, 0.0700f };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // At 0.225 every value lies midway between the night and the glow. Row 2 is ((8+242)/2,
    // (33+160)/2, (89+40)/2) = (125, 96.5, 64.5). Row 3 lies midway from night to sky, at (71.5,
    // 119.5, 162). Ambient lies midway from (60, 60, 120) to (248.5, 207.5, 147.5), at (154.25,
    // 133.75, 133.75), and saturation midway from 0.4 to 0.7, at 0.55. Anything outside the day,
    // NaN and both infinities included, must give exactly the night's values.
    const DaytimeCase cases[] = {
        { "0.225, half way up the dawn's first ramp", 0.225f, night, Over255( 125, 96.5f, 64.5f ),
          Over255( 71.5f, 119.5f, 162 ), Over255( 154.25f, 133.75f, 133.75f ), 0.55f, false, {} },
        { "0.725, half way down the dusk's first ramp", 0.725f, Over255( 188.5f, 163, 137.5f ),
          Over255( 71.5f, 119.5f, 162 ), sky, Over255( 251.75f, 221.25f, 201.25f ), 0.85f, false, {} },
        { "0.5, noon", 0.5f, sky, sky, sky, white, 1.0f, true, { 0.3277f, 0.7255f, 0.8880f } },
        { "0.25, sunrise glow where the ramps meet", 0.25f, night, Over255( 242, 160, 40 ), sky,
          Over255( 248.5f, 207.5f, 147.5f ), 0.7f, false, {} },
        { "0.75, sunset glow where the ramps meet", 0.75f, Over255( 242, 120, 40 ), night, sky,
          Over255( 248.5f, 187.5f, 147.5f ), 0.7f, false, {} },
        { "0.2, the dawn starts from the night", 0.2f, night, night, night, night_ambient, 0.4f, true, night_row0 },
        { "-0.1, before the day", -0.1f, night, night, night, night_ambient, 0.4f, true, night_row0 },
        { "0.8, the night again", 0.8f, night, night, night, night_ambient, 0.4f, true, night_row0 },
        { "1.3, past the day", 1.3f, night, night, night, night_ambient, 0.4f, true, night_row0 },
        { "NaN from a script or a damaged message is night", nan, night, night, night, night_ambient, 0.4f, true,
          night_row0 },
        { "+infinity is night", inf, night, night, night, night_ambient, 0.4f, true, night_row0 },
        { "-infinity is night", -inf, night, night, night, night_ambient, 0.4f, true, night_row0 },
    };
    for ( const DaytimeCase &c : cases ) {
        SCOPED_TRACE( c.name );
        // Each case gets a fresh record, so colours left by the previous case cannot satisfy the
        // checks.
        client_t *record = new client_t();
        record->daytime = c.daytime;
        GraphicsUpdateDaytimeColors( record );
        ExpectRgb( c.row1, record->daytime_sky_colors[ 1 ], 1e-5, "row 1" );
        ExpectRgb( c.row2, record->daytime_sky_colors[ 2 ], 1e-5, "row 2" );
        ExpectRgb( c.row3, record->daytime_sky_colors[ 3 ], 1e-5, "row 3" );
        ExpectRgb( c.ambient, record->ambient_color, 1e-5, "ambient" );
        EXPECT_NEAR( c.saturation, record->saturation, 1e-6 );
        if ( c.check_row0 ) {
            ExpectRgb( c.row0, record->daytime_sky_colors[ 0 ], 1e-4, "row 0" );
        }
        // Whatever the input, all twelve sky channels must be finite, row 0 included where its
        // values are not compared.
        for ( int32_t row = 0; row < 4; row++ ) {
            for ( int32_t ch = 0; ch < 3; ch++ ) {
                EXPECT_TRUE( std::isfinite( record->daytime_sky_colors[ row ][ ch ] ) ) << "row " << row;
            }
        }
        delete record;
    }
}

// --- The animation phase ---------------------------------------------------------------

TEST_F( DrawWorldTest, ThePhaseRunsOverSixHundredFramesOfTheWholeCount ) {
    // The expected phase is the frame modulo 600, over 600: 599 gives 599/600 and 600 wraps to 0.
    // For 2^32 the remainder is 4294967296 - 7158278 x 600 = 496. A count cut to its low 32 bits
    // would be 0 and give phase 0.
    const struct {
        const char *name;
        uint64_t frame;
        float phase;
    } cases[] = {
        { "the last frame of a round", 599, 599.0f / 600.0f },
        { "a new round", 600, 0.0f },
        { "first frame", 0, 0.0f },
        { "2^32: the whole 64-bit count, not its low half", 4294967296ull, 496.0f / 600.0f },
    };
    for ( const auto &c : cases ) {
        // Compared exactly, not within a tolerance.
        EXPECT_EQ( c.phase, DrawWorldFramePhase( c.frame ) ) << c.name;
    }
}

// --- The take-over of the terrain sets ---------------------------------------------------

std::vector<const toc_t *> committed;

// Stands in for the commit hook. It records which container was offered, in order, and uploads
// nothing, so the take-over runs without GL.
void CountCommit( toc_t *toc ) {
    committed.push_back( toc );
}

class TakeOverTest : public DrawWorldTest {
  protected:
    // Each test starts with fresh sets, an empty record, the counting hook in place of the real
    // commit and no forced upload pending.
    void SetUp() override {
        DrawWorldTest::SetUp();
        ClientWorldInit( &client_world );
        ClientWorldTocsCreate( &client_world );
        committed.clear();
        mega_commit_toc = CountCommit;
        client.mega_force_upload = false;
    }
    void TearDown() override {
        // The real hook is put back before the sets are destroyed, so later tests commit for real.
        mega_commit_toc = MegaTocCommitWithResources;
        ClientWorldDestroy( &client_world );
        client.mega_force_upload = false;
    }
    // What a builder pass does with the back set: not offered while it is
    // rewritten, offered when whole. The mark tells the builds apart.
    void Build( int32_t mark ) {
        MutexLock( MUTEX_TERRAIN_GEOMETRY_SWAP );
        // The back index is read under the same lock the take-over swaps under. Ready is dropped
        // before any writing, so a take-over in between is not offered a half-written set.
        const int32_t back = client_world.mega_back_index;
        client_world.mega_ready = 0;
        MutexUnlock( MUTEX_TERRAIN_GEOMETRY_SWAP );
        // The mark is written outside the lock, as the builder rewrites the back set.
        client_world.mega_tocs[ back ][ MEGA_TOC_TERRAIN ].current_texture_tpt_idx = mark;
        MutexLock( MUTEX_TERRAIN_GEOMETRY_SWAP );
        // Ready is raised again under the lock only once the set is whole.
        client_world.mega_ready = 1;
        MutexUnlock( MUTEX_TERRAIN_GEOMETRY_SWAP );
    }
};

// Both builds write back set 0, because only a take-over swaps. The frame then swaps once: it
// draws set 0 carrying mark 2 and makes set 1 the back set.
TEST_F( TakeOverTest, TwoBuildsBeforeAFrameSwapOnceToTheNewer ) {
    client_world.mega_back_index = 0;
    Build( 1 );
    Build( 2 );
    toc_t *drawn = DrawWorldTakeMegaSet();
    EXPECT_EQ( client_world.mega_tocs[ 0 ], drawn ) << "the built set is drawn";
    EXPECT_EQ( 1, client_world.mega_back_index ) << "one swap";
    EXPECT_EQ( 0, client_world.mega_ready );
    EXPECT_EQ( 2, drawn[ MEGA_TOC_TERRAIN ].current_texture_tpt_idx ) << "the newer build";
    // The hook runs exactly twice for the drawn set, the terrain container before the water
    // container.
    ASSERT_EQ( 2u, committed.size() );
    EXPECT_EQ( &drawn[ MEGA_TOC_TERRAIN ], committed[ 0 ] ) << "terrain first";
    EXPECT_EQ( &drawn[ MEGA_TOC_WATER ], committed[ 1 ] );

    committed.clear();
    // With ready at 0 and no forced upload, the take-over hands back the set it gave out last and
    // commits nothing.
    EXPECT_EQ( drawn, DrawWorldTakeMegaSet() ) << "nothing new: the same set";
    EXPECT_EQ( 1, client_world.mega_back_index );
    EXPECT_TRUE( committed.empty() ) << "a frame without a build commits nothing";
}

// A forced upload with no new build re-commits the front set, the one not at mega_back_index,
// without swapping. Both back indices are tried, so 1 - back is checked both ways.
TEST_F( TakeOverTest, AForcedUploadAloneCommitsTheDrawnSetOnce ) {
    const struct {
        const char *name;
        int32_t back;
    } cases[] = { { "back set 0: set 1 drawn", 0 }, { "back set 1: set 0 drawn", 1 } };
    for ( const auto &c : cases ) {
        SCOPED_TRACE( c.name );
        committed.clear();
        client_world.mega_back_index = c.back;
        client_world.mega_ready = 0;
        client.mega_force_upload = true;
        toc_t *drawn = DrawWorldTakeMegaSet();
        EXPECT_EQ( client_world.mega_tocs[ 1 - c.back ], drawn );
        EXPECT_EQ( c.back, client_world.mega_back_index ) << "no swap";
        EXPECT_FALSE( client.mega_force_upload ) << "the flag is cleared";
        ASSERT_EQ( 2u, committed.size() );
        EXPECT_EQ( &drawn[ MEGA_TOC_TERRAIN ], committed[ 0 ] );
        EXPECT_EQ( &drawn[ MEGA_TOC_WATER ], committed[ 1 ] );
        committed.clear();
        // The first call cleared the flag, so a second take-over has nothing to commit.
        DrawWorldTakeMegaSet();
        EXPECT_TRUE( committed.empty() ) << "once";
    }
}

// --- Highlighted primitives --------------------------------------------------------------

std::vector<uint8_t> Primitive( bool quad, const float corners[ 4 ][ 3 ] ) {
    // One highlight record as these tests lay it out. Byte 0 is 1 for a quad and 0 for a triangle,
    // and twelve floats of four corners start at byte 4. The rest of HIGHLIGHT_PRIMITIVE_SIZE
    // stays zero.
    std::vector<uint8_t> bytes( HIGHLIGHT_PRIMITIVE_SIZE, 0 );
    bytes[ 0 ] = quad ? 1 : 0;
    memcpy( bytes.data() + 4, corners, 48 );
    return bytes;
}

// Owns one test's MArray of highlight records and destroys it when it goes out of scope. Add fails
// the test if an append does not succeed.
struct Primitives {
    MArray array;
    Primitives() { MArrayCreate( &array, HIGHLIGHT_PRIMITIVE_SIZE, nullptr ); }
    ~Primitives() { MArrayDestroy( &array ); }
    void Add( const std::vector<uint8_t> &bytes ) { EXPECT_EQ( SUCCESS, MArrayAppend( &array, bytes.data() ) ); }
};

// Every vertex's corner (found by its position) and texture coordinates.
struct CornerUv {
    float x, y, z, u, v;
};

// The quad's uvs run (0,1), (1,1), (1,0), (0,0) round its corners, and the triangle's run (0.5,1),
// (0,0), (1,0). Every vertex is white at alpha 0.76.
TEST_F( DrawWorldTest, OneQuadAndOneTriangleMakeOneWhiteTranslucentBlock ) {
    const float quad[ 4 ][ 3 ] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
    const float triangle[ 4 ][ 3 ] = { { 5, 0, 2 }, { 6, 0, 2 }, { 5, 1, 2 }, { 0, 0, 0 } };
    Primitives primitives;
    primitives.Add( Primitive( true, quad ) );
    primitives.Add( Primitive( false, triangle ) );
    TestToc toc;
    // Image 7 is the argument, and it must land in the part's texture_id. Both primitives share
    // that image, so they share one part.
    ASSERT_EQ( SUCCESS, DrawWorldAddHighlights( &toc, &primitives.array, 7 ) );
    ASSERT_EQ( 1, toc.Parts() ) << "one image, one block";
    tpt_t *part = toc.Part( 0 );
    EXPECT_EQ( 7, part->texture_id );
    ASSERT_EQ( 7, TptVertexCount( part ) ) << "4 + 3 vertices";
    EXPECT_EQ( 9, TptIndexCount( part ) ) << "6 + 3 indices";
    const CornerUv expected[] = {
        { 0, 0, 0, 0, 1 },   { 1, 0, 0, 1, 1 },   { 1, 1, 0, 1, 0 },   { 0, 1, 0, 0, 0 },
        { 5, 0, 2, 0.5f, 1 }, { 6, 0, 2, 0, 0 }, { 5, 1, 2, 1, 0 },
    };
    // Vertices are matched by position, not by order, so the check holds whatever order the part
    // is filled in. All seven positions differ, so each vertex must match exactly one corner.
    for ( int32_t i = 0; i < 7; i++ ) {
        const gal_vertex_t *v = TptVertex( part, i );
        EXPECT_EQ( 1.0f, v->color[ 0 ] );
        EXPECT_EQ( 1.0f, v->color[ 1 ] );
        EXPECT_EQ( 1.0f, v->color[ 2 ] );
        EXPECT_NEAR( 0.76f, v->color[ 3 ], 1e-6 );
        int32_t found = 0;
        for ( const CornerUv &e : expected ) {
            if ( e.x == v->position.x && e.y == v->position.y && e.z == v->position.z ) {
                found++;
                EXPECT_EQ( e.u, v->uv[ 0 ] ) << "corner " << e.x << ", " << e.y << ", " << e.z;
                EXPECT_EQ( e.v, v->uv[ 1 ] ) << "corner " << e.x << ", " << e.y << ", " << e.z;
            }
        }
        EXPECT_EQ( 1, found ) << "vertex " << i << " is one of the corners";
    }
}

TEST_F( DrawWorldTest, APrimitiveWithACornerThatIsNotFiniteIsSkipped ) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float good_quad[ 4 ][ 3 ] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
    const float nan_quad[ 4 ][ 3 ] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, nan, 0 }, { 0, 1, 0 } };
    const float inf_quad_last[ 4 ][ 3 ] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, -inf } };
    const float nan_triangle[ 4 ][ 3 ] = { { nan, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 0, 0 } };
    // A triangle has three corners: whatever the fourth slot holds is not read.
    const float triangle_nan_unused[ 4 ][ 3 ] = { { 5, 0, 0 }, { 6, 0, 0 }, { 6, 1, 0 }, { nan, nan, nan } };
    const struct {
        const char *name;
        std::vector<std::vector<uint8_t>> primitives;
        // This is the total over all parts: 4 for a surviving quad, 3 for a triangle, 0 when
        // everything is dropped.
        int32_t vertices;
    } cases[] = {
        { "a NaN corner drops its quad, the good one stays",
          { Primitive( true, nan_quad ), Primitive( true, good_quad ) }, 4 },
        { "an infinite fourth corner drops the quad", { Primitive( true, inf_quad_last ) }, 0 },
        { "a NaN corner drops its triangle", { Primitive( false, nan_triangle ), Primitive( true, good_quad ) }, 4 },
        { "the unused fourth slot of a triangle does not count", { Primitive( false, triangle_nan_unused ) }, 3 },
    };
    for ( const auto &c : cases ) {
        SCOPED_TRACE( c.name );
        Primitives primitives;
        for ( const auto &p : c.primitives ) {
            primitives.Add( p );
        }
        TestToc toc;
        ASSERT_EQ( SUCCESS, DrawWorldAddHighlights( &toc, &primitives.array, 3 ) );
        int32_t vertices = 0;
        // Every vertex written must be finite, so a dropped primitive leaves no partial vertices
        // behind.
        for ( int32_t p = 0; p < toc.Parts(); p++ ) {
            vertices += TptVertexCount( toc.Part( p ) );
            for ( int32_t i = 0; i < TptVertexCount( toc.Part( p ) ); i++ ) {
                const gal_vertex_t *v = TptVertex( toc.Part( p ), i );
                EXPECT_TRUE( std::isfinite( v->position.x ) && std::isfinite( v->position.y ) &&
                             std::isfinite( v->position.z ) );
            }
        }
        EXPECT_EQ( c.vertices, vertices );
    }
}

TEST_F( DrawWorldTest, NoPrimitivesBindNothingAndLeaveTheContainer ) {
    // The entity lists are made with one slot, and no highlight primitive is ever added.
    ClientEntitiesInit();
    ASSERT_EQ( SUCCESS, ClientEntitiesCreate( 1 ) );
    // The container is given one part with image 4 and marked valid. bound_shader is set to -1 so
    // that any program binding would show.
    GalTocSetUp( &client.toc_dynamic_3d );
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &client.toc_dynamic_3d, 4 ) );
    client.toc_dynamic_3d.valid_toc = 1;
    GalSingleton.bound_shader = -1;
    // With nothing to draw, the call succeeds before binding a program. It leaves the part, the
    // valid mark and the current index as they were.
    EXPECT_EQ( SUCCESS, DrawUIElements3DScene() );
    EXPECT_EQ( -1, GalSingleton.bound_shader ) << "no program bound";
    EXPECT_EQ( 1, client.toc_dynamic_3d.tpts.nb_elements ) << "the container is not emptied";
    EXPECT_EQ( 1, client.toc_dynamic_3d.valid_toc );
    EXPECT_EQ( 0, client.toc_dynamic_3d.current_texture_tpt_idx );
    toc_tDestroy( &client.toc_dynamic_3d );
    ClientEntitiesDestroy();
}

TEST_F( DrawWorldTest, UniformSendersNeedTheStandardProgram ) {
    // The threadsafe style re-runs the test binary up to each death statement instead of forking
    // the running process.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    const float position[ 3 ] = { 0, 0, 0 };
    // Any program other than the standard one must trip the assertion whose text each expectation
    // matches.
    GalSingleton.bound_shader = PROGRAM_RASTER;
    EXPECT_DEATH( GalTransmitUniformFogDistance(), "GalSingleton.bound_shader == PROGRAM_STD" );
    EXPECT_DEATH( GalTransmitUniformCameraInfo( position ), "GalSingleton.bound_shader == PROGRAM_STD" );
    EXPECT_DEATH( GalTransmitUniformAmbientColor(), "GalSingleton.bound_shader == PROGRAM_STD" );
    // Restored in this process; the deaths happened in child processes.
    GalSingleton.bound_shader = -1;
}

// --- The own entity ------------------------------------------------------------------------

TEST_F( DrawWorldTest, AnOwnReferenceOutOfRangeDrawsNothing ) {
    // A reference is located only when found is set, the slot is in [0, 3) and the index is in [0,
    // the size of that slot's volatile list). Slot 1 holds one record and slot 2 none, so index 1
    // of slot 1 and index 0 of slot 2 both fail.
    const struct {
        const char *name;
        int32_t found;
        int32_t slot;
        int32_t index;
        bool located;
    } cases[] = {
        { "not found yet", 0, 1, 0, false },
        { "no slot", 1, -1, 0, false },
        { "no index", 1, 1, -1, false },
        { "slot 5,103, beyond the slot count", 1, 5103, 0, false },
        { "slot 3, the first beyond the count", 1, 3, 0, false },
        { "index past the slot's volatile list", 1, 1, 1, false },
        { "index past a list that is empty", 1, 2, 0, false },
        { "the one record of slot 1", 1, 1, 0, true },
    };
    ClientEntitiesInit();
    // With three slots, slot 3 is the first out of range.
    ASSERT_EQ( SUCCESS, ClientEntitiesCreate( 3 ) );
    // A zeroed record is enough, since only the size of the list matters here.
    entity_record_t record;
    memset( &record, 0, sizeof( record ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( 1 )->list_volatile, &record ) );
    ClientWorldInit( &client_world );
    for ( const auto &c : cases ) {
        SCOPED_TRACE( c.name );
        client_world.own_entity_found = c.found;
        client_entities.own_slot = c.slot;
        client_entities.own_position = c.index;
        EXPECT_EQ( c.located, DrawWorldSelfLocated() );
        if ( !c.located ) {
            // Without a context any GL call would bring the program down.
            client.mega_force_upload = true;
            // The frame still reports SUCCESS when the own entity is not located. The flag
            // surviving shows the frame returned before the take-over, which clears it.
            EXPECT_EQ( SUCCESS, Draw3dWorld() );
            EXPECT_TRUE( client.mega_force_upload ) << "the frame stopped before the terrain";
        }
    }
    // Shared client state is reset so it cannot leak into other tests.
    client.mega_force_upload = false;
    client_world.own_entity_found = 0;
    ClientEntitiesDestroy();
}

}  // namespace
