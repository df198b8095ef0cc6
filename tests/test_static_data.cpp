// What the world reads once at creation: the server models with their boxes,
// footprints and walking rates, the static entity tables, attack info, and the
// script libraries; the shipped data and the broken model files it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cs_manifest.h"
#include "cs_marray_string.h"
#include "cs_ms_symbol_table.h"
#include "s_attribute_description.h"
#include "s_entity_server_model.h"
#include "s_entity_static.h"
#include "s_matter_descriptor.h"
#include "s_physical_damage_deal_info.h"
#include "test_altered_data.h"
#include "test_support.h"
#include "test_world_support.h"

namespace fs = std::filesystem;

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

using Text = TestText;

// Rebuilds the text one line at a time and drops every line that equals the given one exactly.
// Each kept line gets a "\n" appended, so a last line without a newline gains one, and empty input
// gives "". Because std::getline splits only at '\n', any trailing '\r' or space stays part of a
// line, and such a line will not match.
std::string WithoutLine( const std::string &text, const std::string &line ) {
    std::string out;
    std::istringstream in( text );
    std::string l;
    while ( std::getline( in, l ) ) {
        if ( l != line ) {
            out += l + "\n";
        }
    }
    return out;
}

// --- Footprints and boxes ----------------------------------------------------------------------

std::vector<model_base_point_t> Points( const MArray *points ) {
    // Reads the MArray's raw buffer as model_base_point_t elements, so the array must have been
    // created with that element size. The points are copied into a vector, which stays valid after
    // the caller destroys the MArray.
    const model_base_point_t *p = (const model_base_point_t *)points->elements;
    return std::vector<model_base_point_t>( p, p + points->nb_elements );
}

// Linear search that matches on x and z within 1e-5. Sampled fractions are computed in float, so a
// point such as 0.6 x (1 / 3) = 0.2 may not equal the literal 0.2f exactly.
bool Has( const std::vector<model_base_point_t> &points, float x, float z ) {
    for ( const auto &p : points ) {
        if ( std::fabs( p.x - x ) < 1e-5f && std::fabs( p.z - z ) < 1e-5f ) {
            return true;
        }
    }
    return false;
}

// Footprints lie in the x-z plane of a box whose fields run min x, y, z then max x, y, z. The
// cases expect the 4 corners plus an inner grid of (fractions in x) x (fractions in z) points. For
// the 1 x 1 box that is 3 x 3 = 9 points at -0.25, 0 and 0.25 on each axis. For 0.6 x 0.3 it is 2
// x 1, at x = 0.2 and 0.4 and z = 0.15.
TEST( ServerModelFootprint, RectangleOutlines ) {
    TestCoreUp();
    // must_hold may list only some of the expected points; the count check is what catches extra
    // points.
    struct Case {
        const char *fault;
        bounds_t box;
        int32_t count;
        std::vector<std::pair<float, float>> must_hold;
    } cases[] = {
        // floor( 1 / 0.3 ) = 3 inner fractions on each side: 0.25, 0.5, 0.75.
        { "a 1 x 1 box lost its corners or inner grid",
          { -0.5f, 0.0f, -0.5f, 0.5f, 1.0f, 0.5f },
          4 + 9,
          { { -0.5f, -0.5f }, { 0.5f, -0.5f }, { -0.5f, 0.5f }, { 0.5f, 0.5f }, { -0.25f, -0.25f }, { 0.0f, 0.0f },
            { 0.25f, 0.25f }, { 0.25f, -0.25f } } },
        { "a box 0.2 wide in x has no inner fraction across, so only its corners",
          { -0.1f, 0.0f, -1.0f, 0.1f, 1.0f, 1.0f },
          4,
          { { -0.1f, -1.0f }, { 0.1f, 1.0f } } },
        // 0.6 / 0.3 truncates to 2 inner fractions; 0.3 / 0.3 to 1.
        { "sampling must truncate L / 0.3",
          { 0.0f, 0.0f, 0.0f, 0.6f, 1.0f, 0.3f },
          4 + 2,
          { { 0.2f, 0.15f }, { 0.4f, 0.15f } } },
    };
    // Each case gets a fresh array, so counts do not carry over from one box to the next.
    for ( const Case &c : cases ) {
        MArray points;
        MArrayCreate( &points, sizeof( model_base_point_t ), NULL );
        // The 0.2-wide box gives floor( 0.2 / 0.3 ) = 0 fractions in x. An empty grid in one axis
        // removes every inner point, even though z would allow some.
        ASSERT_EQ( SUCCESS, UpdateBaseWithRectangle( &points, &c.box ) );
        const auto got = Points( &points );
        EXPECT_EQ( c.count, (int32_t)got.size() ) << c.fault;
        for ( const auto &p : c.must_hold ) {
            EXPECT_TRUE( Has( got, p.first, p.second ) ) << c.fault << ": (" << p.first << ", " << p.second << ")";
        }
        MArrayDestroy( &points );
    }
}

// All rows append into one shared array in order, so each expected count depends on the rows above
// it. The squared distances decide each row: 0.012 squared is 0.000144 and 0.013 squared is
// 0.000169. These lie either side of 0.0125 squared, which is 0.00015625. The dropped point never
// enters the array, so row three is measured only against (0, 0).
TEST( ServerModelFootprint, PointsCloserThanTheMinimumAreDropped ) {
    TestCoreUp();
    MArray points;
    MArrayCreate( &points, sizeof( model_base_point_t ), NULL );
    const struct {
        model_base_point_t point;
        int32_t count_after;
        const char *fault;
    } rows[] = {
        { { 0.0f, 0.0f }, 1, "the first point is always kept" },
        { { 0.012f, 0.0f }, 1, "0.012 is closer than 0.0125: dropped" },
        { { 0.0f, 0.013f }, 2, "0.013 is farther than 0.0125: kept" },
        { { 1.0f, 1.0f }, 3, "a far point is kept" },
    };
    for ( const auto &r : rows ) {
        ASSERT_EQ( SUCCESS,
                   MArrayVec2AppendIfNotCloserThan( &points, r.point, SERVER_MODEL_BASE_MIN_SQUARED_DISTANCE ) );
        EXPECT_EQ( r.count_after, points.nb_elements ) << r.fault;
    }
    MArrayDestroy( &points );
}

// A triangle of model space, texture and normals left empty.
void AddTriangle( triangle_group_t *group, vec3_t a, vec3_t b, vec3_t c ) {
    // Appends an empty element and fills it in through MArrayGetLast, which is valid only until
    // the next append. A failing ASSERT here returns from this helper only; the calling test goes
    // on.
    ASSERT_EQ( SUCCESS, MArrayAppendEmpty( &group->children_triangles ) );
    model_triangle_t *t = (model_triangle_t *)MArrayGetLast( &group->children_triangles );
    t->block.vertices[ 0 ].pos = a;
    t->block.vertices[ 1 ].pos = b;
    t->block.vertices[ 2 ].pos = c;
}

// Builds a model in memory instead of loading one. A low triangle sits in the root group, and a
// child group, offset by (2, 0.5, 0), holds a triangle spanning y 0.5 to 1.5. The upright box is
// computed before the base is calculated. The bases array holds one footprint per snapped angle,
// so index 2 is 45 degrees and index 4 is 90 degrees, as in the angle table below.
TEST( ServerModelFootprint, RootedModelsStandOnTheirLowestGeometryOnlyAndBasesTurn ) {
    TestCoreUp();
    model_subtype_t ms;
    model_subtype_tInit( &ms );
    ASSERT_EQ( SUCCESS, model_subtype_tCreate( &ms ) );
    // Both flags are set. The loader refuses a model that is rooted but not alive (see
    // rooted_not_alive below).
    ms.flags = ENTITY_FLAG_ALIVE | ENTITY_FLAG_ROOTED;
    // The low triangle lies at y = 0; everything else at y >= 0.5 in a child
    // group shifted by (2, 0.5, 0).
    AddTriangle( &ms.root_group, { 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.1f } );
    ASSERT_EQ( SUCCESS, AddGroup( &ms.root_group ) );
    // The group just added is the last child, so MArrayGetLast gives it back to be offset.
    triangle_group_t *high = (triangle_group_t *)MArrayGetLast( &ms.root_group.children_groups );
    high->dx = 2.0f;
    high->dy = 0.5f;
    // After the group offset, every vertex of this triangle has x = 2, which is what the x < 1.5
    // check below relies on.
    AddTriangle( high, { 0.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } );

    server_model_subtype_t sms;
    server_model_subtype_tInit( &sms );
    ASSERT_EQ( SUCCESS, server_model_subtype_tCreateCustom( &sms ) );
    bool first = true;
    // first starts true, telling the recursive walk that no vertex has been taken into the box
    // yet.
    ComputeBoundsTGRecursive( &sms.bounds_upright, &first, NULL, &ms.root_group, 0, 0, 0, false );
    ASSERT_EQ( SUCCESS, ServerModelSubtypeCalculateBase( &sms, &ms ) );
    // Base 0 is the unturned footprint, at angle 0.
    const auto base0 = Points( &MARRAY_AT( &sms.bases, MArray, 0 ) );
    // Corners (1, 0), (0, 0), (0, 0.1); the edge of length 1 has 3 inner
    // points at 0.25, 0.5, 0.75; the inside adds nothing farther than 0.0125.
    EXPECT_TRUE( Has( base0, 1.0f, 0.0f ) );
    EXPECT_TRUE( Has( base0, 0.0f, 0.0f ) );
    EXPECT_TRUE( Has( base0, 0.0f, 0.1f ) );
    EXPECT_TRUE( Has( base0, 0.5f, 0.0f ) ) << "the long low edge was not sampled";
    for ( const auto &p : base0 ) {
        EXPECT_LT( p.x, 1.5f ) << "the high group (x >= 2) must not stand on the ground";
    }
    // Base 4 is base 0 turned by 90 degrees: (1, 0) becomes (0, 1).
    const auto base4 = Points( &MARRAY_AT( &sms.bases, MArray, 4 ) );
    // The turned bases must keep the same number of points and the same order. Index 0 of every
    // base is therefore the same source point, (1, 0).
    ASSERT_EQ( base0.size(), base4.size() );
    EXPECT_NEAR( 0.0f, base4[ 0 ].x, 1e-6f );
    EXPECT_NEAR( 1.0f, base4[ 0 ].z, 1e-6f );
    // Base 2 (45 degrees) turns (1, 0) to (0.7071, 0.7071).
    const auto base2 = Points( &MARRAY_AT( &sms.bases, MArray, 2 ) );
    // cos 45 = sin 45 = 0.7071068, so (1, 0) turns to equal x and z.
    EXPECT_NEAR( 0.7071068f, base2[ 0 ].x, 1e-6f );
    EXPECT_NEAR( 0.7071068f, base2[ 0 ].z, 1e-6f );
    server_model_subtype_tDestroy( &sms );
    model_subtype_tDestroy( &ms );
}

// Sixteen directions in steps of 90 degrees. The values between the multiples of 45 are atan( 1 /
// 2 ) = 26.565 and atan( 2 ) = 63.435 degrees, plus multiples of 90. The comparison is exact, so
// the table must hold exactly these float literals.
TEST( ServerModelGeometry, SnappedAnglesFollowTheGridDirections ) {
    const float expected[ SNAPPED_ROTATION_QTY ] = { 0.0f,   26.565f,  45.0f,  63.435f,  90.0f,  116.565f,
                                                      135.0f, 153.435f, 180.0f, 206.565f, 225.0f, 243.435f,
                                                      270.0f, 296.565f, 315.0f, 333.435f };
    for ( int32_t i = 0; i < SNAPPED_ROTATION_QTY; i++ ) {
        EXPECT_EQ( expected[ i ], snapped_rotation_angles[ i ] ) << i;
    }
}

// A zero extent in x or y is refused, but a zero extent in z is allowed. This matches the
// flat_in_z model file being accepted below. Inversion is checked here only for z.
TEST( ServerModelGeometry, BoxValidity ) {
    const struct {
        bounds_t box;
        bool valid;
        const char *fault;
    } rows[] = {
        { { -1, -1, -1, 1, 1, 1 }, true, "an ordinary box" },
        { { -1, -1, 0, 1, 1, 0 }, true, "flat in z is valid" },
        { { 0, -1, -1, 0, 1, 1 }, false, "flat in x is refused" },
        { { -1, 0, -1, 1, 0, 1 }, false, "flat in y is refused" },
        { { -1, -1, 1, 1, 1, -1 }, false, "z inverted is refused" },
    };
    for ( const auto &r : rows ) {
        EXPECT_EQ( r.valid, BoundsIsValid( &r.box ) ) << r.fault;
    }
}

TEST( ServerModelGeometry, SecondaryGeometryOfABox ) {
    server_model_subtype_t sms;
    server_model_subtype_tInit( &sms );
    sms.bounds_upright = { -1.0f, 0.0f, -0.5f, 2.0f, 3.0f, 0.5f };
    sms.bounds_lying = { -0.5f, 0.0f, -0.5f, 0.5f, 0.5f, 0.5f };
    ServerModelSubtypeCalculateSecondaryGeometry( &sms );
    EXPECT_FLOAT_EQ( 9.0f, sms.volume );  // 3 x 3 x 1
    EXPECT_FLOAT_EQ( 3.0f, sms.extent_max );
    EXPECT_FLOAT_EQ( 3.0f, sms.extent_mid );
    EXPECT_FLOAT_EQ( 1.0f, sms.extent_min );
    EXPECT_FLOAT_EQ( -1.05f, sms.bounds_upright_extended.min_x );
    EXPECT_FLOAT_EQ( 3.05f, sms.bounds_upright_extended.max_y );
    // sqrt( 2^2 + 3^2 + 0.5^2 ) = sqrt( 13.25 ); extended sqrt( 2.05^2 + 3.05^2 + 0.55^2 ) = sqrt( 13.8075 ).
    EXPECT_FLOAT_EQ( 3.6400549f, sms.max_radius );
    EXPECT_FLOAT_EQ( 3.7158444f, sms.max_radius_extended );
}

// --- The shipped data ----------------------------------------------------------------------

class ShippedData : public TestWorld {};

// Model types run from 1 to 31, so names is indexed by type - 1. Every type must load its server
// variants one for one with the model variants. Variant 0 must reach less than 4.0 from its origin
// (the limit radius_four trips at load), have a base for each of the 16 angles with a non-empty
// base 0, and have triangles.
TEST_F( ShippedData, LoadsThirtyOneModelsAndBothLibrariesWithoutAMessage ) {
    EXPECT_EQ( "", WorldProblems() );
    EXPECT_EQ( 31, world()->model_list.nb_elements );
    const char *const names[ 31 ] = { "human",
                                      "energy binder",
                                      "apple",
                                      "box",
                                      "backpack",
                                      "tree",
                                      "dagger",
                                      "wild snorkeling",
                                      "wolf",
                                      "low grass",
                                      "grass",
                                      "high grass",
                                      "blood",
                                      "sword",
                                      "slab of meat",
                                      "shovel",
                                      "axe",
                                      "log",
                                      "block",
                                      "fire entity",
                                      "cube",
                                      "branch",
                                      "yew berry",
                                      "yew bush",
                                      "white currant",
                                      "white currant bush",
                                      "ruby",
                                      "sapphire",
                                      "book",
                                      "scroll",
                                      "stone" };
    for ( int32_t type = 1; type <= 31; type++ ) {
        const server_model_t *model = ServerModelsGet( type );
        EXPECT_STREQ( names[ type - 1 ], MStringText( &model->base_model.name ) ) << type;
        // ASSERT so that the next line never asks for variant 0 of a model that has none.
        ASSERT_GE( model->server_model_subtypes.nb_elements, 1 ) << type;
        EXPECT_EQ( model->base_model.model_subtypes.nb_elements, model->server_model_subtypes.nb_elements ) << type;
        const server_model_subtype_t *sms = ServerModelsGetServerSubtype( type, 0 );
        EXPECT_LT( sms->max_radius_extended, 4.0f ) << names[ type - 1 ];
        EXPECT_EQ( SNAPPED_ROTATION_QTY, sms->bases.nb_elements ) << names[ type - 1 ];
        EXPECT_GT( MARRAY_AT( &sms->bases, MArray, 0 ).nb_elements, 0 ) << names[ type - 1 ] << " has no footprint";
        EXPECT_GT( sms->triangles.nb_elements, 0 ) << names[ type - 1 ];
    }
    // Type 31 is "stone" in the list above.
    EXPECT_EQ( 8, ServerModelsGet( 31 )->server_model_subtypes.nb_elements ) << "the stones' variants";
    // Every creature's main script is in the sentient library; the server
    // library was loaded behind it.
    for ( const char *script : { "human_main", "wolf_main", "wild_snorkeling_main", "say number" } ) {
        Text name( script );
        EXPECT_NE( nullptr, SymbolTableFindFunctionSymbol( &world()->sentient_host.common_parser.symbol_table, &name.s ) )
            << script;
    }
    Text announce( "announce" );
    EXPECT_NE( nullptr,
               SymbolTableFindFunctionSymbol( &world()->server_host.common_parser.symbol_table, &announce.s ) );
    // Both counts are exact. Adding any base instruction, server command or sentient instruction
    // changes them.
    EXPECT_EQ( 97, world()->server_host.instruction_set.instruction_descriptions.nb_elements )
        << "the server commands follow the base instructions";
    EXPECT_EQ( 246, world()->sentient_host.instruction_set.instruction_descriptions.nb_elements )
        << "the entities' library compiles against the whole sentient set";
}

// Type 1 is the human, and variant 0 is checked.
TEST_F( ShippedData, WalkingRatesOfTheHuman ) {
    // The file says period 0.8 s, legs 0.8 high, feet 0.2 long, 30 degrees
    // at most; stored with 11 fractional bits they read 1638 / 2048 =
    // 0.7998047, 0.7998047, 409 / 2048 = 0.1997070 and 30 exactly:
    // 1 / ( 0.7998047 x 66 ) = 0.0189440 cycles per tick; stride
    // ( 1 - cos 30 ) x 2 x 0.1997070 + sin 30 x 4 x 0.7998047
    // = 0.0535113 + 1.5996094 = 1.6531207; speed 0.0313163 blocks per tick.
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( 1, 0 );
    EXPECT_NEAR( 0.0189440f, sms->walk_cycles_per_tick, 1e-6f );
    EXPECT_NEAR( 1.6531207f, sms->stride_length, 1e-5f );
    EXPECT_NEAR( 0.0313163f, sms->walk_speed, 1e-6f );
    const model_subtype_t *ms = ServerModelsGetSubtype( 1, 0 );
    // Only these four bits are required; the human may carry other flags too. The same four are
    // what body_not_sentient and body_deaf trip at load.
    const uint64_t body = ENTITY_FLAG_SENTIENT | ENTITY_FLAG_ACTOR_WALK | ENTITY_FLAG_SENSOR_VISION |
                          ENTITY_FLAG_SENSOR_HEARING;
    EXPECT_EQ( body, ms->flags & body );
    // The bushes' fruit points come from their glTF files.
    EXPECT_EQ( 3, ServerModelsGetSubtype( 24, 0 )->root_group.fruit_positions.nb_elements );
    EXPECT_EQ( 4, ServerModelsGetSubtype( 26, 0 )->root_group.fruit_positions.nb_elements );
    // The boxes read through the static tables.
    EXPECT_EQ( &sms->bounds_upright, EntityStaticGetBounds( 1, 0, 0 ) );
    EXPECT_EQ( &sms->bounds_lying, EntityStaticGetBounds( 1, 0, 1 ) );
}

// --- Broken model files -----------------------------------------------------------------------

struct BadModelCase {
    const char *fixture;  // folder of dev_data/bad_models
    const char *model;    // the shipped model it replaces
    const char *problem;  // after "Error loading model '...': "; NULL when accepted
};

// gtest prints a parameter through operator<<, so failures and case names show the fixture folder.
std::ostream &operator<<( std::ostream &out, const BadModelCase &c ) {
    return out << c.fixture;
}

// Each case copies the shipped data, puts the fixture folder in place of one model's folder, and
// points the world at the altered root. Creation is required to succeed only when problem is null.
class BadModel : public TestWorld, public ::testing::WithParamInterface<BadModelCase> {
  protected:
    std::string DataRoot() override {
        data_.ReplaceModel( GetParam().model,
                            fs::path( TestSourceDir() ) / "dev_data" / "bad_models" / GetParam().fixture );
        return data_.Root();
    }
    bool CreationMustSucceed() override { return GetParam().problem == nullptr; }

  private:
    AlteredData data_;
};

// An accepted case expects SUCCESS and shows the creation trace on failure. A refused case expects
// result 1 and the exact message with a backslashed path. For radius_four on log, the trace must
// contain "Error loading model 'data\models\log\main.json': variant 0 reaches 4.020 ...".
TEST_P( BadModel, IsRefusedWithItsReason ) {
    const BadModelCase &c = GetParam();
    if ( c.problem == nullptr ) {
        EXPECT_EQ( SUCCESS, CreationResult() ) << CreationTrace();
        return;
    }
    EXPECT_EQ( 1, CreationResult() );
    const std::string expected =
        std::string( "Error loading model 'data\\models\\" ) + c.model + "\\main.json': " + c.problem;
    EXPECT_NE( std::string::npos, CreationTrace().find( expected ) ) << CreationTrace();
}

// Several rules come in pairs of one just over and one just under the limit: radius_four against
// radius_just_below_four, and creature_death_level_too_high against creature_death_level_highest.
// The allowed death levels differ by model, 32768 for the grasses and 32757 for the wolf. The icon
// count also differs by model: two for the wolf and the meat, one for the apple.
INSTANTIATE_TEST_SUITE_P(
    EveryRule, BadModel,
    ::testing::Values(
        BadModelCase{ "alive_and_decorative", "blood", "variant 0 is both alive and decorative" },
        BadModelCase{ "rooted_not_alive", "low grass", "variant 0 is rooted but not alive" },
        BadModelCase{ "flat_in_x", "apple", "variant 0 has a flat upright box" },
        BadModelCase{ "flat_in_y", "apple", "variant 0 has a flat upright box" },
        BadModelCase{ "flat_in_z", "apple", nullptr },
        BadModelCase{ "radius_four", "log", "variant 0 reaches 4.020 from its origin (at most 4.0 allowed)" },
        BadModelCase{ "radius_just_below_four", "log", nullptr },
        BadModelCase{ "death_level_zero", "low grass", "variant 0 has the death level 0 (1 to 32768 allowed)" },
        BadModelCase{ "death_level_above_max", "high grass",
                      "variant 0 has the death level 32769 (1 to 32768 allowed)" },
        BadModelCase{ "creature_death_level_too_high", "wolf",
                      "variant 0 has the death level 32758 (1 to 32757 allowed)" },
        BadModelCase{ "creature_death_level_highest", "wolf", nullptr },
        BadModelCase{ "walker_without_mass", "wolf", "variant 0 walks but has no mass" },
        BadModelCase{ "walker_without_period", "wild snorkeling", "variant 0 walks but has no walk cycle period" },
        BadModelCase{ "walker_stable", "wolf", "variant 0 walks but is stable" },
        BadModelCase{ "eyes_with_one_icon", "wolf", "1 icon(s) named, 2 needed" },
        BadModelCase{ "meat_with_one_icon", "slab of meat", "1 icon(s) named, 2 needed" },
        BadModelCase{ "no_icon", "apple", "0 icon(s) named, 1 needed" },
        BadModelCase{ "icon_not_in_manifest", "apple",
                      "resource 'data\\images\\icons\\no_such_thing.png' not found in the manifest" },
        BadModelCase{ "sound_not_in_manifest", "wolf",
                      "resource 'data\\sounds\\creatures\\no_such_sound.wav' not found in the manifest" },
        BadModelCase{ "bush_with_one_fruit", "yew bush",
                      "variant 0 of a bush needs a glTF file with at least 2 fruit nodes" },
        BadModelCase{ "bush_without_gltf", "white currant bush",
                      "variant 0 of a bush needs a glTF file with at least 2 fruit nodes" },
        BadModelCase{ "no_lying_triangle", "apple", "variant 0 has no triangle for its lying box" },
        BadModelCase{ "body_not_sentient", "human",
                      "variant 0 of the player's body must be sentient, walk, see and hear" },
        BadModelCase{ "body_deaf", "human", "variant 0 of the player's body must be sentient, walk, see and hear" } ) );

// A list naming one model too few or too many.
struct BadListCase {
    // fault is the case's label; it is not compared against anything.
    const char *fault;
    // How many lines of the shipped list are kept; above 31 an extra name is appended.
    int32_t names;
    const char *message;
    // 0 leaves every line as it is; otherwise this 1-based line is emptied and the line count is
    // kept.
    int32_t blank_line = 0;
};

class BadModelList : public TestWorld, public ::testing::WithParamInterface<BadListCase> {
  protected:
    std::string DataRoot() override {
        // The list is read from the altered copy, so the shipped data is never written.
        const std::string list = data_.Read( "models/models.lst" );
        std::string altered;
        std::istringstream in( list );
        std::string line;
        // The condition reads a line before testing the count. The extra read is harmless, since
        // the stream is not used again.
        for ( int32_t i = 0; std::getline( in, line ) && i < GetParam().names; i++ ) {
            altered += line + "\n";
        }
        // With names = 32, every line of the list is copied and "stone" is added again. The loader
        // must then report 32 names.
        if ( GetParam().names > 31 ) {
            altered += "stone\n";
        }
        if ( GetParam().blank_line > 0 ) {
            // Line blank_line emptied, the count kept.
            std::istringstream lines( list );
            altered.clear();
            for ( int32_t i = 1; std::getline( lines, line ); i++ ) {
                altered += ( i == GetParam().blank_line ? std::string() : line ) + "\n";
            }
        }
        data_.Write( "models/models.lst", altered );
        return data_.Root();
    }
    // Every case here expects creation to fail with result 1.
    bool CreationMustSucceed() override { return false; }

  private:
    AlteredData data_;
};

TEST_P( BadModelList, IsRefused ) {
    EXPECT_EQ( 1, CreationResult() );
    EXPECT_NE( std::string::npos, CreationTrace().find( GetParam().message ) ) << CreationTrace();
}

INSTANTIATE_TEST_SUITE_P(
    Counts, BadModelList,
    ::testing::Values( BadListCase{ "thirty", 30,
                                    "Error loading the model list 'data\\models\\models.lst': it names 30 models, "
                                    "expected 31" },
                       BadListCase{ "thirty-two", 32,
                                    "Error loading the model list 'data\\models\\models.lst': it names 32 models, "
                                    "expected 31" },
                       // The blank name would read the model editor's cube as an entity.
                       BadListCase{ "a blank line", 31,
                                    "Error loading the model list 'data\\models\\models.lst': line 5 is empty", 5 } ) );

// --- The manifest and the libraries ---------------------------------------------------------------

class ManifestWithoutAlert : public TestWorld {
  protected:
    // The manifest line is removed only if it matches character for character. The health table's
    // change sound names this file, as AttributeCategories checks, so building the static tables
    // fails and creation returns 1.
    std::string DataRoot() override {
        data_.Write( "manifest.txt", WithoutLine( data_.Read( "manifest.txt" ), "data\\sounds\\ui\\alert.wav" ) );
        return data_.Root();
    }
    bool CreationMustSucceed() override { return false; }

  private:
    AlteredData data_;
};

TEST_F( ManifestWithoutAlert, FailsTheStaticTables ) {
    EXPECT_EQ( 1, CreationResult() );
    EXPECT_NE( std::string::npos,
               CreationTrace().find( "could not find file 'data\\sounds\\ui\\alert.wav' in the manifest" ) )
        << CreationTrace();
}

class BrokenSentientLibrary : public TestWorld {
  protected:
    std::string DataRoot() override {
        // A script of the library calls a script nobody defines.
        data_.ReplaceInLibrary( "scripts/core/sentient.sigil", "script wolf_main()",
                                "script wolf_helper() { no such routine; }\nscript wolf_main()" );
        return data_.Root();
    }

  private:
    AlteredData data_;
};

// The world is still created, but the broken sentient library leaves no byte code. The server
// library, which loads after it, is never loaded.
TEST_F( BrokenSentientLibrary, LeavesTheServerLibraryUnloaded ) {
    EXPECT_EQ( SUCCESS, CreationResult() ) << "script problems do not fail the world";
    EXPECT_NE( "", WorldProblems() );
    // The message is printed only if this check fails, which would mean the server library was
    // loaded after all.
    EXPECT_EQ( 0, world()->server_host.common_parser.byte_code.nb_elements ) << "the server library was loaded";
    EXPECT_EQ( 0, world()->sentient_host.common_parser.byte_code.nb_elements ) << "a broken library is rolled back";
}

class MainScriptWithParameters : public TestWorld {
  protected:
    std::string DataRoot() override {
        // The creatures' main procedures live in the sentient library.
        data_.ReplaceInLibrary( "scripts/core/sentient.sigil", "script wolf_main()", "script wolf_main( steps : number )" );
        return data_.Root();
    }

  private:
    AlteredData data_;
};

TEST_F( MainScriptWithParameters, IsReportedAndStopsTheServerLibrary ) {
    EXPECT_EQ( SUCCESS, CreationResult() );
    EXPECT_NE( std::string::npos, WorldProblems().find( "Main script of model 'wolf'" ) ) << WorldProblems();
    EXPECT_NE( std::string::npos, WorldProblems().find( "Linker error 309" ) ) << WorldProblems();
    EXPECT_EQ( 0, world()->server_host.common_parser.byte_code.nb_elements );
}

// --- Static entity tables -----------------------------------------------------------------------

class EntityTables : public ShippedData {};

// Values are scaled to 32768 before comparison. 20 of 100 gives 20 x 32768 / 100 = 6553.6,
// truncated to 6553, which sits on the 20 percent threshold, so health reads "wounded". 19 gives
// 6225, which reads "slightly wounded". A value over the maximum (40000) still gives the top
// category, "dead".
TEST_F( EntityTables, AttributeCategories ) {
    const struct {
        int32_t attribute;
        uint32_t value;
        uint32_t max_value;
        int32_t category;
        const char *name;
        uint8_t message;
    } rows[] = {
        { ATTRIBUTE_HUNGER, 0, 32768, 0, "bloated", 1 },
        { ATTRIBUTE_HUNGER, 4914, 32768, 1, "satiated", 1 },
        { ATTRIBUTE_HUNGER, 4915, 32768, 2, "not hungry", 0 },
        // 20 of 100 normalises to 6553, the threshold of 20 percent.
        { ATTRIBUTE_HEALTH, 20, 100, 3, "wounded", 1 },
        { ATTRIBUTE_HEALTH, 19, 100, 2, "slightly wounded", 1 },
        { ATTRIBUTE_HEALTH, 32768, 32768, 8, "dead", 1 },
        { ATTRIBUTE_HEALTH, 40000, 32768, 8, "dead", 1 },
        { ATTRIBUTE_BREAKAGE, 32768, 32768, 8, "destroyed", 1 },
        { ATTRIBUTE_SLEEPINESS, 32768, 32768, 5, "falling asleep", 1 },
        { ATTRIBUTE_POISON, 31128, 32768, 7, "critically poisoned", 1 },
        { ATTRIBUTE_POISON, 31129, 32768, 8, "mortally poisoned", 1 },
    };
    for ( const auto &r : rows ) {
        // Seeded with values no row expects, so a call that never writes them fails the checks.
        int32_t category = -1;
        uint8_t message = 9;
        EntityStaticGetAttributeCategory( r.attribute, r.value, r.max_value, &category, &message );
        EXPECT_EQ( r.category, category ) << r.name;
        EXPECT_EQ( r.message, message ) << r.name;
        // Category names come from each attribute's own list. Health reaches category 8 while
        // sleepiness stops at 5.
        EXPECT_STREQ( r.name, MStringText( EntityStaticGetAttributeCategoryName( r.attribute, category ) ) );
    }
    // Thresholds are p x 32768 / 100 truncated: 85 percent is 27852.
    const attribute_description_t *health = &MARRAY_AT( &entity_static.attributes, attribute_description_t, 0 );
    // 85 x 32768 / 100 = 27852.8, stored truncated as 27852.
    EXPECT_EQ( 27852, MARRAY_AT( &health->categories, attribute_category_t, 6 ).threshold );
    Text alert( "data\\sounds\\ui\\alert.wav" );
    Text critical( "data\\sounds\\ui\\critical_alert.wav" );
    // The change sounds are looked up by attribute and category pair and must match the manifest
    // ids of the two alert files. The hunger pair (1, 2) has no sound and gives -1.
    EXPECT_EQ( ManifestGetResourceId( &server.manifest, &alert.s ),
               EntityStaticGetAttributeChangeSoundId( ATTRIBUTE_HEALTH, 2, 3 ) );
    EXPECT_EQ( ManifestGetResourceId( &server.manifest, &critical.s ),
               EntityStaticGetAttributeChangeSoundId( ATTRIBUTE_HUNGER, 1, 0 ) );
    EXPECT_EQ( -1, EntityStaticGetAttributeChangeSoundId( ATTRIBUTE_HUNGER, 1, 2 ) );
    Text icon( "data\\images\\ui\\sleepy.png" );
    EXPECT_EQ( ManifestGetResourceId( &server.manifest, &icon.s ), EntityStaticGetAttributeIcon( ATTRIBUTE_SLEEPINESS ) );
}

class EntityTablesDeathTest : public ShippedData {};

// Each call must abort with a message containing the named text. The first two go past
// sleepiness's own list, even though 6 is within the common maximum of 8. The others exceed the
// common category maximum, the 22 actions and the 31 model types.
TEST_F( EntityTablesDeathTest, ACategoryBeyondAnAttributesListIsABug ) {
    // Sleepiness ends at category 5; the common maximum 8 would read past it.
    EXPECT_DEATH( EntityStaticGetAttributeCategoryName( ATTRIBUTE_SLEEPINESS, 6 ), "MArraySize" );
    EXPECT_DEATH( EntityStaticGetAttributeChangeSoundId( ATTRIBUTE_SLEEPINESS, 5, 6 ), "MArraySize" );
    EXPECT_DEATH( EntityStaticGetAttributeCategoryName( ATTRIBUTE_HEALTH, 9 ), "ATTRIBUTE_CATEGORY_MAX" );
    EXPECT_DEATH( EntityStaticGetActionName( 23 ), "ACTION_MAX" );
    EXPECT_DEATH( ServerModelsGet( 32 ), "ENTITY__TYPE_MAX" );
}

TEST_F( EntityTables, ActionsHandsSpeedsAndElements ) {
    // Action ids are 1-based: id 1 is entry 0 and id 22 is entry 21, hence the a - 1 below.
    EXPECT_EQ( 22, entity_static.action_descriptors.nb_elements );
    EXPECT_STREQ( "no action", MStringText( EntityStaticGetActionId( 1 ) ) );
    EXPECT_STREQ( "put the %s into the %s", MStringText( EntityStaticGetActionNameForFormatting( 16 ) ) );
    EXPECT_STREQ( "", MStringText( EntityStaticGetActionNameForFormatting( 9 ) ) ) << "roll has no formatting text";
    EXPECT_STREQ( "place action", MStringText( EntityStaticGetActionId( 22 ) ) );
    for ( int32_t a = 1; a <= 22; a++ ) {
        const int32_t flags = MARRAY_AT( &entity_static.action_descriptors, action_descriptor_t, a - 1 ).flags;
        // Every action must be immediate, a main action, or both.
        EXPECT_NE( 0, flags & ( ACTION_FLAG_IMMEDIATE | ACTION_FLAG_MAIN_ACTION ) ) << a;
    }
    EXPECT_STREQ( "right hand", MStringText( &EntityStaticGetHand( 1 )->id ) );
    EXPECT_STREQ( "fast crawling", MStringText( EntityStaticGetSpeedName( 1, 0 ) ) );
    EXPECT_STREQ( "running", MStringText( EntityStaticGetSpeedName( 1, 1 ) ) );
    EXPECT_STREQ( "stealth", MStringText( EntityStaticGetSpeedName( 2, 1 ) ) );
    EXPECT_STREQ( "Berserk", MStringText( EntityStaticGetFightModeName( 4 ) ) );
    Text appended( "do: " );
    // Appends to the text already there, so the "do: " prefix is kept.
    ASSERT_EQ( SUCCESS, EntityStaticAppendActionName( &appended.s, 14 ) );
    EXPECT_EQ( "do: pick up", appended.str() );

    // The element table is created and destroyed here on its own, separately from the world's
    // static data.
    DezavElementStatic elements;
    DezavElementStaticInit( &elements );
    ASSERT_EQ( SUCCESS, DezavElementStaticCreate( &elements ) );
    const char *const names[ 8 ] = { "crystal", "earth", "bloom", "water", "fire", "air", "metal", "rock" };
    for ( int32_t i = 0; i < 8; i++ ) {
        EXPECT_STREQ( names[ i ], MStringText( &MARRAY_AT( &elements.names, MString, i ) ) );
    }
    DezavElementStaticDestroy( &elements );
}

TEST_F( EntityTables, RecordsRoundTripAndCopiesOwnTheirStorage ) {
    // Entry 15 is action 16, the one whose formatting text is "put the %s into the %s".
    const action_descriptor_t *source = &MARRAY_AT( &entity_static.action_descriptors, action_descriptor_t, 15 );
    MArray bytes;
    MArrayCreate( &bytes, 1, NULL );
    ASSERT_EQ( SUCCESS, action_descriptor_tSerialize( source, &bytes ) );
    // Three strings ( 4 + length + 1 each ) and the flags.
    EXPECT_EQ( ( 4 + 8 + 1 ) + ( 4 + 22 + 1 ) + ( 4 + 15 + 1 ) + 4, bytes.nb_elements );
    action_descriptor_t back;
    action_descriptor_tInit( &back );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, action_descriptor_tDeserialize( &back, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( action_descriptor_tIsEqual( source, &back ) );
    // Short input clears the valid flag.
    bytes.nb_elements -= 2;
    cursor = 0;
    valid = true;
    ASSERT_EQ( SUCCESS, action_descriptor_tDeserialize( &back, &bytes, &cursor, &valid ) );
    EXPECT_FALSE( valid );
    action_descriptor_tDestroy( &back );

    const attribute_description_t *health = &MARRAY_AT( &entity_static.attributes, attribute_description_t, 0 );
    attribute_description_t copy;
    attribute_description_tInit( &copy );
    attribute_description_tCreate( &copy );
    ASSERT_EQ( SUCCESS, attribute_description_tCopy( &copy, health ) );
    EXPECT_TRUE( attribute_description_tIsEqual( &copy, health ) );
    // The copy is deep: the category array and the first category's name text live at addresses
    // other than the source's, so destroying one never frees the other's storage.
    EXPECT_NE( copy.categories.elements, health->categories.elements );
    EXPECT_NE( MARRAY_AT( &copy.categories, attribute_category_t, 0 ).name.text,
               MARRAY_AT( &health->categories, attribute_category_t, 0 ).name.text );
    // The byte array is emptied and reused for the next record.
    MArrayEmpty( &bytes );
    ASSERT_EQ( SUCCESS, attribute_description_tSerialize( health, &bytes ) );
    attribute_description_t read;
    attribute_description_tInit( &read );
    attribute_description_tCreate( &read );
    cursor = 0;
    valid = true;
    ASSERT_EQ( SUCCESS, attribute_description_tDeserialize( &read, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( attribute_description_tIsEqual( &read, health ) );
    attribute_description_tDestroy( &read );
    attribute_description_tDestroy( &copy );

    const server_model_subtype_t *wolf = ServerModelsGetServerSubtype( 9, 0 );
    MArrayEmpty( &bytes );
    ASSERT_EQ( SUCCESS, server_model_subtype_tSerialize( wolf, &bytes ) );
    server_model_subtype_t wolf_back;
    server_model_subtype_tInit( &wolf_back );
    ASSERT_EQ( SUCCESS, server_model_subtype_tCreateCustom( &wolf_back ) );
    cursor = 0;
    valid = true;
    ASSERT_EQ( SUCCESS, server_model_subtype_tDeserialize( &wolf_back, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // The cursor must land on the last byte, so deserialising consumes exactly what serialising
    // wrote.
    EXPECT_EQ( bytes.nb_elements, cursor );
    EXPECT_TRUE( server_model_subtype_tIsEqual( wolf, &wolf_back ) );
    server_model_subtype_tDestroy( &wolf_back );
    MArrayDestroy( &bytes );

    // A record's memory size is its own size plus exactly the heap bytes it took.
    const thread_descriptor_t &d = thread_descriptors[ MThreadGetId() ];
    // Counts this thread's live heap bytes before the copy is created. CreateCustom and Copy both
    // fall inside the window, so the memory size must count every heap byte they took. Any other
    // allocation on this thread in the window would break the equality.
    const uint64_t before = d.allocated_bytes - d.released_bytes;
    server_model_subtype_t copy_of_wolf;
    server_model_subtype_tInit( &copy_of_wolf );
    ASSERT_EQ( SUCCESS, server_model_subtype_tCreateCustom( &copy_of_wolf ) );
    ASSERT_EQ( SUCCESS, server_model_subtype_tCopy( &copy_of_wolf, wolf ) );
    EXPECT_EQ( (uint64_t)server_model_subtype_tMemorySize( &copy_of_wolf ),
               sizeof( server_model_subtype_t ) + ( d.allocated_bytes - d.released_bytes - before ) );
    server_model_subtype_tDestroy( &copy_of_wolf );
}

// --- Attack info ---------------------------------------------------------------------------------

TEST_F( EntityTables, AttacksTakeTheirVerbsDamageAndSound ) {
    // Attackers are bare stack entities given only a type and their model's flags. Type 9 is the
    // wolf and 14 the sword.
    entity_t wolf;
    entity_tInit( &wolf );
    wolf.type = 9;
    wolf.flags = ServerModelsGetSubtype( 9, 0 )->flags;
    entity_t sword;
    entity_tInit( &sword );
    sword.type = 14;
    sword.flags = ServerModelsGetSubtype( 14, 0 )->flags;
    const struct {
        const entity_t *attacker;
        int32_t type;
        const char *verbs[ 3 ];
        int32_t event;
        int16_t damage;
    } rows[] = {
        { &sword, ATTACK_TYPE_SWING, { "swing", "cut", "hit" }, 2, 20 },
        { &sword, ATTACK_TYPE_THRUST, { "thrust", "pierce", "hit" }, 2, 20 },
        { &wolf, ATTACK_TYPE_LUNGE, { "lunge", "bite", "bite" }, -1, 8 },
    };
    // The state is passed by pointer and shared by all rows.
    uint32_t random_state[ 4 ] = { 123456789, 362436069, 521288629, 88675123 };
    for ( const auto &r : rows ) {
        PhysicalDamageDealInfo info;
        PhysicalDamageDealInfoInit( &info );
        ASSERT_EQ( SUCCESS, EntityGetPhysicalDamageDealInfo( r.attacker, &info, r.type, random_state ) );
        EXPECT_EQ( r.type, info.attack_type );
        EXPECT_STREQ( r.verbs[ 0 ], MStringText( &info.attack_verb ) );
        EXPECT_STREQ( r.verbs[ 1 ], MStringText( &info.effect_verb ) );
        EXPECT_STREQ( r.verbs[ 2 ], MStringText( &info.miss_verb ) );
        EXPECT_EQ( r.event, info.event_id );
        EXPECT_EQ( r.damage, info.damage );
        PhysicalDamageDealInfoDestroy( &info );
    }
}

// Only ENTITY_FLAG_BITER is set. The two calls draw one after the other from the same state, so
// the first lunge is heard and the second is silent.
TEST_F( EntityTables, TwoLungesDrawDifferently ) {
    entity_t wolf;
    entity_tInit( &wolf );
    wolf.type = 9;
    wolf.flags = ENTITY_FLAG_BITER;
    // The published xorshift128 state: the first draw is 3701687786 (0.862,
    // heard), the second 458299110 (0.107, silent).
    uint32_t random_state[ 4 ] = { 123456789, 362436069, 521288629, 88675123 };
    PhysicalDamageDealInfo first;
    PhysicalDamageDealInfo second;
    PhysicalDamageDealInfoInit( &first );
    PhysicalDamageDealInfoInit( &second );
    ASSERT_EQ( SUCCESS, EntityGetPhysicalDamageDealInfo( &wolf, &first, ATTACK_TYPE_LUNGE, random_state ) );
    ASSERT_EQ( SUCCESS, EntityGetPhysicalDamageDealInfo( &wolf, &second, ATTACK_TYPE_LUNGE, random_state ) );
    ASSERT_NE( nullptr, first.sound );
    EXPECT_STREQ( "data\\sounds\\creatures\\wolf_bite.wav", MStringText( first.sound ) );
    // A silent draw leaves the sound pointer null. An attacker with no sound at all gets an empty
    // name instead, as the next test shows.
    EXPECT_EQ( nullptr, second.sound );
    PhysicalDamageDealInfoDestroy( &first );
    PhysicalDamageDealInfoDestroy( &second );
}

// Type 21 is the cube, made to swing through ENTITY_FLAG_SLASHER. The pointer is set, but its text
// is empty.
TEST_F( EntityTables, AnAttackerWithoutASoundGivesAnEmptyName ) {
    entity_t cube;
    entity_tInit( &cube );
    cube.type = 21;
    cube.flags = ENTITY_FLAG_SLASHER;
    PhysicalDamageDealInfo info;
    PhysicalDamageDealInfoInit( &info );
    uint32_t random_state[ 4 ] = { 1, 2, 3, 4 };
    ASSERT_EQ( SUCCESS, EntityGetPhysicalDamageDealInfo( &cube, &info, ATTACK_TYPE_SWING, random_state ) );
    ASSERT_NE( nullptr, info.sound );
    EXPECT_STREQ( "", MStringText( info.sound ) );
    PhysicalDamageDealInfoDestroy( &info );
}

}  // namespace
