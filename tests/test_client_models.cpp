// Client models on a real OpenGL context: descriptions, the usages their
// icons, triangle and embedded textures hold in the texture manager, the
// rescale of generated models, releases (also after a failed load), sounds,
// and the table of 31. The program runs on a virtual display of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "c_audio_session.h"
#include "c_client_model.h"
#include "c_gal.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_marray_string.h"
#include "cs_model_io.h"
#include "test_altered_data.h"
#include "test_audio_support.h"
#include "test_gl_support.h"
#include "test_glb_support.h"
#include "test_support.h"

namespace {

using Text = TestText;

::testing::Environment *const matter_environment =
    ::testing::AddGlobalTestEnvironment( new MatterTableEnvironment );

// Every test and the fixture reach the one texture manager held on the graphics layer's singleton
// record, so usages left by one test stay visible to the next unless TearDown drains them.
texture_manager_t *tm() {
    return &GalSingleton.texture_manager;
}

// Reads the usage count of slot id; the tests compare these counts to how many subtypes and
// triangles hold the texture.
int32_t Usage( int32_t id ) {
    return TextureManagerSlot( tm(), id )->trc_texture_usage;
}

// Copies the array's elements as int32_t values, so it only suits arrays of 4-byte ids; the copy
// is a snapshot that later releases do not change.
std::vector<int32_t> Ids( const MArray *array ) {
    const int32_t *p = (const int32_t *)array->elements;
    return std::vector<int32_t>( p, p + MArraySize( array ) );
}

// Pointer to the i-th client subtype, with no range check here, so callers first assert the
// subtype count where it matters.
client_model_subtype_t *Sub( ClientModel *model, int32_t i ) {
    return &MARRAY_AT( &model->client_model_subtypes, client_model_subtype_t, i );
}

// --- Model files -------------------------------------------------------------------

std::string Quoted( const std::string &text ) {
    // Escapes each backslash and double quote so any path stays a valid JSON string; for example
    // a"b becomes "a\"b" with the quotes included.
    std::string out = "\"";
    for ( char c : text ) {
        if ( c == '\\' || c == '"' ) {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Joins the quoted names with ", " into a JSON array; two names x and y give ["x", "y"], and no
// names give [].
std::string List( const std::vector<std::string> &names ) {
    std::string out = "[";
    for ( size_t i = 0; i < names.size(); i++ ) {
        out += ( i > 0 ? ", " : "" ) + Quoted( names[ i ] );
    }
    return out + "]";
}

// A unit quad in the plane z = 0 at height y, texture corners 0 .. 1.
std::string QuadJson( const std::vector<std::string> &textures, float y = 0.0f, const std::string &extra = "" ) {
    // The top edge sits at y + 1 and the bottom at y, so y = 2 gives a quad spanning 2 to 3 that
    // does not overlap the default one at 0 to 1. extra is pasted before the closing brace, so it
    // must start with a comma.
    char text[ 1200 ];
    snprintf( text, sizeof( text ),
              "{ \"name\" : \"q\", \"texture_filenames\" : %s, \"norm_x\" : 0.0, \"norm_y\" : 0.0, \"norm_z\" : 1.0, "
              "\"txt_top_left_x\" : 0.0, \"txt_top_left_y\" : 0.0, \"top_left_x\" : 0.0, \"top_left_y\" : %.1f, "
              "\"top_left_z\" : 0.0, \"txt_top_right_x\" : 1.0, \"txt_top_right_y\" : 0.0, \"top_right_x\" : 1.0, "
              "\"top_right_y\" : %.1f, \"top_right_z\" : 0.0, \"txt_bottom_right_x\" : 1.0, \"txt_bottom_right_y\" : "
              "1.0, \"bottom_right_x\" : 1.0, \"bottom_right_y\" : %.1f, \"bottom_right_z\" : 0.0, "
              "\"txt_bottom_left_x\" : 0.0, \"txt_bottom_left_y\" : 1.0, \"bottom_left_x\" : 0.0, \"bottom_left_y\" : "
              "%.1f, \"bottom_left_z\" : 0.0%s }",
              List( textures ).c_str(), y + 1.0f, y + 1.0f, y, y, extra.c_str() );
    return text;
}

// A group with no offset and no rotation whose quads and nested groups are joined with commas, so
// the nesting of the tree follows the nesting of the calls.
std::string GroupJson( const std::vector<std::string> &quads, const std::vector<std::string> &groups = {} ) {
    std::string out = "{ \"name\" : \"g\", \"dx\" : 0.0, \"dy\" : 0.0, \"dz\" : 0.0, \"rot_axis_x\" : 0.0, "
                      "\"rot_axis_y\" : 0.0, \"rot_axis_z\" : 0.0, \"rot_angle\" : 0.0, \"quads\" : [";
    for ( size_t i = 0; i < quads.size(); i++ ) {
        out += ( i > 0 ? ", " : "" ) + quads[ i ];
    }
    out += "], \"groups\" : [";
    for ( size_t i = 0; i < groups.size(); i++ ) {
        out += ( i > 0 ? ", " : "" ) + groups[ i ];
    }
    return out + "] }";
}

// A generator_type 0 model built from root_group; extra lands after the root and must start with
// ", ".
std::string MeshModel( const std::vector<std::string> &icons, const std::string &root,
                       const std::string &extra = "" ) {
    return "{ \"name\" : \"test model\", \"icon_filenames\" : " + List( icons ) +
           ", \"generator_type\" : 0, \"root_group\" : " + root + extra + " }";
}

// --- The fixture -------------------------------------------------------------------

// Test images beside the shipped data: a manifest of the game's files plus
// ours, a texture manager over it on the graphics layer's record, and the
// model name tables.
class ClientModelsTest : public ::testing::Test {
  protected:
    // The images have fixed sizes that later tests read back: tex_b is 8 x 2, and the two GLB
    // materials are 4 x 4 and 2 x 2. gone.png is listed in the manifest but never written, which
    // is what makes one texture load fail. The four step-a0k files are what the wildcard sound
    // resolves to.
    void SetUp() override {
        REQUIRE_GL_CONTEXT();
        folder_ = TestTempDir();
        WriteFileBytes( Path( "icon_a.png" ), Png( 2, 2, []( int32_t, int32_t ) { return 0x102030FFu; } ) );
        WriteFileBytes( Path( "icon_b.png" ), Png( 2, 2, []( int32_t, int32_t ) { return 0x405060FFu; } ) );
        WriteFileBytes( Path( "tex_a.png" ), Png( 4, 4, []( int32_t, int32_t ) { return 0x646464FFu; } ) );
        WriteFileBytes( Path( "tex_b.png" ), Png( 8, 2, []( int32_t, int32_t ) { return 0xC8C8C8FFu; } ) );
        Glb glb;
        const int red = glb.Material( 4, 4, kRed );
        const int green = glb.Material( 2, 2, kGreen );
        glb.Quad( red, "A" );
        glb.Quad( green, "B" );
        glb_ = glb.Write( "two.glb" );
        jump_ = Path( "jump.wav" );
        WriteFileBytes( jump_, audio_test::MonoWave( 100 ).Bytes() );
        for ( int32_t k = 1; k <= 4; k++ ) {
            WriteFileBytes( Path( "step-a0" + std::to_string( k ) + ".wav" ), audio_test::MonoWave( 100 ).Bytes() );
        }
        // The shipped manifest comes first and our absolute paths follow, one per line, so shipped
        // resources and test files resolve through one manifest.
        std::string manifest = TestReadFile( TestSourceDir() + "/data/manifest.txt" );
        for ( const char *name : { "icon_a.png", "icon_b.png", "tex_a.png", "tex_b.png", "gone.png", "jump.wav",
                                   "step-a01.wav", "step-a02.wav", "step-a03.wav", "step-a04.wav" } ) {
            manifest += Path( name ) + "\n";
        }
        manifest += glb_ + "\n";
        WriteFile( Path( "manifest.txt" ), manifest );
        ManifestInit( &manifest_ );
        Text list( Path( "manifest.txt" ) );
        ASSERT_EQ( SUCCESS, ManifestCreate( &manifest_, &list.s ) );
        TextureManagerInit( tm() );
        ASSERT_EQ( SUCCESS, TextureManagerCreate( tm(), &manifest_ ) );
        ModelIOInit( &mio_ );
        ASSERT_EQ( SUCCESS, ModelIOCreate( &mio_ ) );
        // Set only once every ASSERT has passed; a failed ASSERT returns from SetUp early, and
        // TearDown then skips destroying objects that were never created.
        created_ = true;
    }
    void TearDown() override {
        if ( !created_ ) {
            return;
        }
        // Textures are released before each destroy, because destroying a model that still holds
        // textures aborts, as the last test shows.
        for ( ClientModel *model : made_ ) {
            ClientModelReleaseTextures( model );
            ClientModelDestroy( model );
            delete model;
        }
        // Every slot must be back at zero usages. A leak fails the expectation, and the loop then
        // calls remove until the count reads zero, so destroying the shared manager starts from
        // empty slots.
        for ( int32_t i = 0; i < MArraySize( &tm()->managed_textures ); i++ ) {
            EXPECT_EQ( 0, Usage( i ) ) << "texture " << i << " is still held";
            while ( Usage( i ) > 0 ) {
                TextureManagerRemove( i );
            }
        }
        // The texture manager is destroyed before the manifest it was created over.
        TextureManagerDestroy( tm() );
        ManifestDestroy( &manifest_ );
        ModelIODestroy( &mio_ );
    }

    std::string Path( const std::string &name ) const { return folder_ + "/" + name; }

    // A created model described from the text; the description's error text.
    ClientModel *Described( const std::string &json, std::string *error = nullptr, std::string *path_out = nullptr ) {
        const std::string path = TestTempDir() + "/main.json";
        WriteFile( path, json );
        ClientModel *model = new ClientModel;
        ClientModelInit( model );
        EXPECT_EQ( SUCCESS, ClientModelCreate( model ) );
        made_.push_back( model );
        Text p( path );
        Text problem;
        // The call is expected to return SUCCESS even for a bad description; the failure shows
        // only in the problem text, which must be empty when the caller does not ask for it.
        EXPECT_EQ( SUCCESS, ClientModelLoadDescription( &mio_, &manifest_, model, &p.s, &problem.s ) );
        if ( error != nullptr ) {
            *error = problem.str();
        } else {
            EXPECT_EQ( "", problem.str() );
        }
        if ( path_out != nullptr ) {
            *path_out = path;
        }
        return model;
    }
    // Like the description load, a failed texture load still returns SUCCESS and reports itself
    // only through the returned text.
    std::string LoadTextures( ClientModel *model ) {
        Text problem;
        EXPECT_EQ( SUCCESS, ClientModelLoadTextures( model, &problem.s ) );
        return problem.str();
    }
    // The manifest's id for a file name; the GLB test expects a listed name to give a value of 0
    // or more.
    int32_t ResourceId( const std::string &name ) {
        Text text( name );
        return ManifestGetResourceId( &manifest_, &text.s );
    }

    std::string folder_;
    std::string glb_;
    std::string jump_;
    Manifest manifest_;
    ModelIO mio_;
    // Every model made by Described, released and freed in TearDown.
    std::vector<ClientModel *> made_;
    bool created_ = false;
};

// One name maps to one manager slot: two models give a count of 2, and the GL texture stays valid
// until the last holder lets go. A release also empties that model's icon and triangle id arrays.
TEST_F( ClientModelsTest, TwoModelsNamingOneIconShareOneTextureUntilBothRelease ) {
    const std::string root = GroupJson( { QuadJson( { Path( "tex_a.png" ) } ) } );
    ClientModel *a = Described( MeshModel( { Path( "icon_a.png" ) }, root ) );
    ClientModel *b = Described( MeshModel( { Path( "icon_a.png" ) }, root ) );
    ASSERT_EQ( "", LoadTextures( a ) );
    ASSERT_EQ( "", LoadTextures( b ) );
    const std::vector<int32_t> icons = Ids( &Sub( a, 0 )->icon_texture_ids );
    ASSERT_EQ( 1u, icons.size() );
    EXPECT_EQ( icons, Ids( &Sub( b, 0 )->icon_texture_ids ) ) << "one texture for one name";
    EXPECT_EQ( 2, Usage( icons[ 0 ] ) );
    ClientModelReleaseTextures( a );
    EXPECT_EQ( 1, Usage( icons[ 0 ] ) );
    EXPECT_TRUE( TextureManagerSlot( tm(), icons[ 0 ] )->valid_gl_texture_id ) << "still loaded for the other model";
    EXPECT_TRUE( Ids( &Sub( a, 0 )->icon_texture_ids ).empty() );
    EXPECT_TRUE( Ids( &Sub( a, 0 )->texture_ids ).empty() );
    ClientModelReleaseTextures( b );
    EXPECT_EQ( 0, Usage( icons[ 0 ] ) );
    EXPECT_FALSE( TextureManagerSlot( tm(), icons[ 0 ] )->valid_gl_texture_id );
}

TEST_F( ClientModelsTest, ThreeSubtypesWithTwoIconsHoldSixIconUsages ) {
    // Generator type 2 builds nb_subtypes subtypes from the description, and each holds every
    // icon, so 3 subtypes give 3 usages per icon, 6 in all.
    ClientModel *stone = Described( "{ \"name\" : \"pebble\", \"icon_filenames\" : " +
                                    List( { Path( "icon_a.png" ), Path( "icon_b.png" ) } ) +
                                    ", \"generator_type\" : 2, \"nb_subtypes\" : 3 }" );
    ASSERT_EQ( 3, MArraySize( &stone->client_model_subtypes ) );
    ASSERT_EQ( "", LoadTextures( stone ) );
    const std::vector<int32_t> icons = Ids( &Sub( stone, 0 )->icon_texture_ids );
    ASSERT_EQ( 2u, icons.size() );
    for ( int32_t s = 0; s < 3; s++ ) {
        EXPECT_EQ( icons, Ids( &Sub( stone, s )->icon_texture_ids ) ) << "subtype " << s;
        // The generated subtypes come out of the texture load with their rescale flag cleared.
        EXPECT_EQ( 0, Sub( stone, s )->uv_rescale_pending ) << "subtype " << s;
    }
    EXPECT_EQ( 3, Usage( icons[ 0 ] ) );
    EXPECT_EQ( 3, Usage( icons[ 1 ] ) );
}

TEST_F( ClientModelsTest, TwoNamesPerTriangleGiveTwoIdsPerTriangleVariantZeroFirst ) {
    const std::vector<std::string> names = { Path( "tex_a.png" ), Path( "tex_b.png" ) };
    // Two quads give four triangles, and two names per triangle give two rendering variants; the
    // ids are stored per triangle with variant 0 first, 4 x 2 = 8 entries, and each triangle adds
    // one usage per name.
    ClientModel *model =
        Described( MeshModel( { Path( "icon_a.png" ) }, GroupJson( { QuadJson( names ), QuadJson( names, 2.0f ) } ) ) );
    ASSERT_EQ( "", LoadTextures( model ) );
    client_model_subtype_t *cms = Sub( model, 0 );
    ASSERT_EQ( 4, MArraySize( &cms->triangles ) ) << "two quads";
    EXPECT_EQ( 2, cms->nb_rendering_variants );
    const std::vector<int32_t> ids = Ids( &cms->texture_ids );
    ASSERT_EQ( 8u, ids.size() );
    const int32_t a = ids[ 0 ];
    const int32_t b = ids[ 1 ];
    EXPECT_NE( a, b );
    EXPECT_EQ( ( std::vector<int32_t>{ a, b, a, b, a, b, a, b } ), ids );
    EXPECT_EQ( ResourceId( Path( "tex_a.png" ) ), TextureManagerSlot( tm(), a )->resource_id );
    EXPECT_EQ( 4, Usage( a ) ) << "one usage per triangle";
    EXPECT_EQ( 8, TextureManagerSlot( tm(), b )->width ) << "tex_b.png is 8 x 2";
}

TEST_F( ClientModelsTest, TrianglesThatDisagreeOnTheirNamesStopTheLoad ) {
    const std::vector<std::string> one = { Path( "tex_a.png" ) };
    const std::vector<std::string> two = { Path( "tex_a.png" ), Path( "tex_b.png" ) };
    struct Case {
        std::string root;
        const char *why;
    };
    // Each case mixes a one-name and a two-name triangle at a different depth of the tree, so the
    // variant count must agree across the whole tree and not just within one group.
    const Case cases[] = {
        { GroupJson( { QuadJson( one ), QuadJson( two, 2.0f ) } ), "one and two names in one group" },
        { GroupJson( { QuadJson( one ) }, { GroupJson( { QuadJson( two ) } ) } ), "one and two in different groups" },
        { GroupJson( {}, { GroupJson( { QuadJson( two ) } ), GroupJson( { QuadJson( one ) } ) } ),
          "two sibling groups" },
    };
    for ( const Case &c : cases ) {
        ClientModel *model = Described( MeshModel( { Path( "icon_a.png" ) }, c.root ) );
        EXPECT_EQ( "Invalid number of rendering variants.", LoadTextures( model ) ) << c.why;
        // What the stopped load holds goes back whole.
        ClientModelReleaseTextures( model );
        // Even after the load stops partway, a release must bring every slot back to zero.
        for ( int32_t i = 0; i < MArraySize( &tm()->managed_textures ); i++ ) {
            EXPECT_EQ( 0, Usage( i ) ) << c.why << ": texture " << i;
        }
    }
}

TEST_F( ClientModelsTest, AGlbWithTwoTexturesRegistersThemUnderItsNameAndItsTrianglesShareThem ) {
    // An embedded texture k of a GLB file is registered under the file's resource id with k in
    // bits 16 and up; << binds tighter than |, so with id 5, texture 1 gets 5 + 65536. Quad A uses
    // the first material and B the second, so the triangle ids run two of each.
    ClientModel *model = Described( "{ \"name\" : \"glb\", \"icon_filenames\" : " + List( { Path( "icon_a.png" ) } ) +
                                    ", \"generator_type\" : 0, \"model_filename\" : " + Quoted( glb_ ) + " }" );
    ASSERT_EQ( "", LoadTextures( model ) );
    client_model_subtype_t *cms = Sub( model, 0 );
    const std::vector<int32_t> wide = Ids( &cms->model_wide_texture_ids );
    ASSERT_EQ( 2u, wide.size() );
    const int32_t glb_id = ResourceId( glb_ );
    ASSERT_GE( glb_id, 0 );
    EXPECT_EQ( glb_id, TextureManagerSlot( tm(), wide[ 0 ] )->resource_id ) << "\"<file>:0\"";
    EXPECT_EQ( glb_id | 1 << 16, TextureManagerSlot( tm(), wide[ 1 ] )->resource_id ) << "\"<file>:1\"";
    EXPECT_EQ( 4, TextureManagerSlot( tm(), wide[ 0 ] )->width );
    EXPECT_EQ( 2, TextureManagerSlot( tm(), wide[ 1 ] )->width );
    EXPECT_EQ( ( std::vector<int32_t>{ wide[ 0 ], wide[ 0 ], wide[ 1 ], wide[ 1 ] } ), Ids( &cms->texture_ids ) );
    // Three usages: one for the registration under the file's name plus one per triangle of the
    // quad that uses it.
    EXPECT_EQ( 3, Usage( wide[ 0 ] ) ) << "the registration and one per triangle";
    EXPECT_EQ( 3, Usage( wide[ 1 ] ) );
    ClientModelReleaseTextures( model );
    EXPECT_EQ( 0, Usage( wide[ 0 ] ) );
    EXPECT_EQ( 0, Usage( wide[ 1 ] ) );
}

TEST_F( ClientModelsTest, AGeneratedTreeIsRescaledOnceAcrossReleaseAndReload ) {
    // The shipped tree description is a generated model whose subtype starts with the rescale flag
    // set to 1.
    std::string tree = TestReadFile( TestSourceDir() + "/data/models/tree/main.json" );
    ClientModel *model = Described( tree );
    client_model_subtype_t *cms = Sub( model, 0 );
    ASSERT_GT( MArraySize( &cms->triangles ), 0 );
    EXPECT_EQ( 1, cms->uv_rescale_pending );
    const model_vertex_block_t before = MARRAY_AT( &cms->triangles, model_vertex_block_t, 0 );
    ASSERT_EQ( "", LoadTextures( model ) );
    EXPECT_EQ( 0, cms->uv_rescale_pending );
    // The bark image is 64 pixels a side: 64 x 1/256 = 0.25, so every
    // coordinate is four times what the description held.
    const model_vertex_block_t after = MARRAY_AT( &cms->triangles, model_vertex_block_t, 0 );
    for ( int32_t v = 0; v < 3; v++ ) {
        EXPECT_EQ( before.vertices[ v ].txt_x * 4.0f, after.vertices[ v ].txt_x ) << v;
        EXPECT_EQ( before.vertices[ v ].txt_y * 4.0f, after.vertices[ v ].txt_y ) << v;
    }
    // 116 is the byte size of one triangle block, as the serialized layout below also shows, so
    // this copies the raw triangle array for an exact comparison.
    std::vector<uint8_t> first( (const uint8_t *)cms->triangles.elements,
                                (const uint8_t *)cms->triangles.elements + 116 * MArraySize( &cms->triangles ) );
    ClientModelReleaseTextures( model );
    // Releasing and reloading textures must not scale the coordinates again, because the first
    // load cleared the flag that asks for it.
    ASSERT_EQ( "", LoadTextures( model ) ) << "a video-mode change";
    std::vector<uint8_t> second( (const uint8_t *)cms->triangles.elements,
                                 (const uint8_t *)cms->triangles.elements + 116 * MArraySize( &cms->triangles ) );
    EXPECT_TRUE( first == second ) << "the coordinates are not rescaled a second time";
}

// Empties the texture name list of every triangle, recursing through nested groups so the whole
// tree loses its names.
void DropTextureNames( triangle_group_t *group ) {
    for ( int32_t i = 0; i < MArraySize( &group->children_triangles ); i++ ) {
        MArrayEmpty( &MARRAY_AT( &group->children_triangles, model_triangle_t, i ).texture_filenames );
    }
    for ( int32_t i = 0; i < MArraySize( &group->children_groups ); i++ ) {
        DropTextureNames( &MARRAY_AT( &group->children_groups, triangle_group_t, i ) );
    }
}

TEST_F( ClientModelsTest, AGeneratedSubtypeWithoutTextureNamesKeepsItsCoordinates ) {
    ClientModel *stone = Described( "{ \"name\" : \"pebble\", \"icon_filenames\" : " + List( { Path( "icon_a.png" ) } ) +
                                    ", \"generator_type\" : 2, \"nb_subtypes\" : 1 }" );
    // The names are dropped from the base model's subtype tree after the description has loaded
    // and before the texture load reads them.
    DropTextureNames( &MARRAY_AT( &stone->base_model.model_subtypes, model_subtype_t, 0 ).root_group );
    client_model_subtype_t *cms = Sub( stone, 0 );
    ASSERT_GT( MArraySize( &cms->triangles ), 0 );
    const model_vertex_block_t before = MARRAY_AT( &cms->triangles, model_vertex_block_t, 0 );
    EXPECT_EQ( "", LoadTextures( stone ) );
    // With no names at all the variant count is 0, no ids are taken, the triangles keep their
    // exact bytes, and the flag is still cleared.
    EXPECT_EQ( 0, cms->nb_rendering_variants ) << "no name on any triangle";
    EXPECT_TRUE( Ids( &cms->texture_ids ).empty() );
    EXPECT_EQ( 0, memcmp( &before, &MARRAY_AT( &cms->triangles, model_vertex_block_t, 0 ), sizeof( before ) ) )
        << "nothing to measure the coordinates against";
    EXPECT_EQ( 0, cms->uv_rescale_pending );
}

TEST_F( ClientModelsTest, AReleaseAfterAFailedLoadGivesBackOnlyWhatWasTaken ) {
    // The second quad names an image the manifest lists but nobody wrote.
    ClientModel *model = Described( MeshModel(
        { Path( "icon_a.png" ) },
        GroupJson( { QuadJson( { Path( "tex_a.png" ) } ), QuadJson( { Path( "gone.png" ) }, 2.0f ) } ) ) );
    // The load fails on gone.png after the two tex_a triangles have each taken their texture.
    EXPECT_NE( "", LoadTextures( model ) );
    const std::vector<int32_t> ids = Ids( &Sub( model, 0 )->texture_ids );
    ASSERT_EQ( 3u, ids.size() ) << "two triangles, then the entry of the failed name";
    EXPECT_EQ( -1, ids[ 2 ] );
    // A slot that a failed image left without a texture, as another texture
    // manager might hand it out.
    int32_t empty_slot = -1;
    // A new slot with no texture behind it, appended after the -1 entry, so the release has to get
    // through both kinds of entry.
    ASSERT_EQ( SUCCESS, TextureManagerAddSlot( tm(), &empty_slot ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &Sub( model, 0 )->texture_ids, empty_slot ) );
    ClientModelReleaseTextures( model );
    // The two usages of tex_a come back, and the subtype reports no textures left.
    EXPECT_EQ( 0, Usage( ids[ 0 ] ) );
    EXPECT_FALSE( ClientModelSubtypeHasTextures( Sub( model, 0 ) ) );
}

TEST_F( ClientModelsTest, BadDescriptionsAreRefusedWithTheirPath ) {
    struct Case {
        std::string json;
        std::string reason;
    };
    const std::string quad = QuadJson( { Path( "tex_a.png" ) } );
    // Each case ends in a message prefixed with the description's path, and in a model left with
    // no client subtypes: an empty icon name, an icon or sound missing from the manifest, and a
    // size control index above the range 0 to 5.
    const Case cases[] = {
        { MeshModel( { "" }, GroupJson( { quad } ) ), "empty icon file name" },
        { MeshModel( { Path( "nothing.png" ) }, GroupJson( { quad } ) ),
          "resource '" + Path( "nothing.png" ) + "' not found in the manifest" },
        { MeshModel( { Path( "icon_a.png" ) }, GroupJson( { quad } ),
                     ", \"pain_sound_filename\" : " + Quoted( Path( "quiet.wav" ) ) ),
          "resource '" + Path( "quiet.wav" ) + "' not found in the manifest" },
        { MeshModel( { Path( "icon_a.png" ) },
                     GroupJson( { QuadJson( { Path( "tex_a.png" ) }, 0.0f, ", \"x_size_control_index\" : 6" ) } ) ),
          "control index 6 out of range (0 to 5)" },
    };
    for ( const Case &c : cases ) {
        std::string error;
        std::string path;
        ClientModel *model = Described( c.json, &error, &path );
        EXPECT_EQ( "Error loading model '" + path + "': " + c.reason, error );
        EXPECT_EQ( 0, MArraySize( &model->client_model_subtypes ) ) << c.reason;
    }
}

TEST_F( ClientModelsTest, AWildcardSoundFillsOneSlotPerVariantAfterTheJump ) {
    // The attack name's ** matches the four step-a0k files written in SetUp; the jump sound is a
    // single file.
    ClientModel *model =
        Described( MeshModel( { Path( "icon_a.png" ) }, GroupJson( { QuadJson( { Path( "tex_a.png" ) } ) } ),
                              ", \"attack_sound_filename\" : " + Quoted( Path( "step-a**.wav" ) ) +
                                  ", \"jump_sound_filename\" : " + Quoted( jump_ ) ) );
    // The session must be initialized and given the manifest before the model's sounds are loaded
    // through it.
    AudioSessionInit();
    audio_session.manifest = &manifest_;
    Text error;
    EXPECT_EQ( SUCCESS, ClientModelLoadSounds( model, &error.s ) );
    EXPECT_EQ( "", error.str() );
    // One jump slot plus four attack slots: the jump is at index 0 and the wildcard matches follow
    // at 1 to 4 in file order.
    ASSERT_EQ( 5, audio_session.nb_sounds );
    EXPECT_EQ( ResourceId( jump_ ), audio_session.sounds[ 0 ].resource_id ) << "jump comes before attack";
    for ( int32_t k = 1; k <= 4; k++ ) {
        EXPECT_EQ( ResourceId( Path( "step-a0" + std::to_string( k ) + ".wav" ) ), audio_session.sounds[ k ].resource_id );
    }
    AudioSessionDestroy();
}

TEST( ClientModelSubtype, SerializesItsFieldsInOrderAndRefusesShortInput ) {
    // Needs only the core set up, not a GL context, since it works on a bare subtype.
    TestCoreUp();
    client_model_subtype_t cms;
    client_model_subtype_tInit( &cms );
    ASSERT_EQ( SUCCESS, client_model_subtype_tCreate( &cms ) );
    // A freshly created subtype has -1 rendering variants, which the tests above show a texture
    // load turning into 0 or more.
    EXPECT_EQ( -1, cms.nb_rendering_variants );
    model_vertex_block_t triangle;
    memset( &triangle, 0, sizeof( triangle ) );
    triangle.vertices[ 1 ].pos.y = 2.5f;
    ASSERT_EQ( SUCCESS, MArrayAppend( &cms.triangles, &triangle ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &cms.texture_ids, 7 ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &cms.icon_texture_ids, 9 ) );
    cms.uv_rescale_pending = 1;
    cms.nb_rendering_variants = 1;
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( SUCCESS, client_model_subtype_tSerialize( &cms, &bytes ) );
    // 8 + 116, 8, 1, 8 + 4, 8, 4, 8 + 4.
    EXPECT_EQ( 169, MArraySize( &bytes ) );
    EXPECT_EQ( 1, ( (uint8_t *)bytes.elements )[ 132 ] ) << "the flag after the two geometry arrays";
    client_model_subtype_t back;
    client_model_subtype_tInit( &back );
    client_model_subtype_tCreate( &back );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, client_model_subtype_tDeserialize( &back, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( 169, cursor );
    EXPECT_TRUE( client_model_subtype_tIsEqual( &cms, &back ) );
    // The heap bytes of the five arrays on top of the record.
    EXPECT_EQ( (int32_t)sizeof( client_model_subtype_t ) + cms.triangles.nb_elements_max * 116 +
                   cms.skeleton.nb_elements_max * 28 + cms.texture_ids.nb_elements_max * 4 +
                   cms.model_wide_texture_ids.nb_elements_max * 4 + cms.icon_texture_ids.nb_elements_max * 4,
               client_model_subtype_tMemorySize( &cms ) );
    // Each cut stops inside a field: one byte short, inside the icon id array, just before the
    // flag, and inside the first array header. The call still returns SUCCESS and must set valid
    // to false instead.
    for ( int32_t cut : { 168, 160, 132, 10 } ) {
        MArray shorter;
        MArrayCreate( &shorter, 1, nullptr );
        MArrayAppendMany( &shorter, bytes.elements, cut );
        client_model_subtype_t partial;
        client_model_subtype_tInit( &partial );
        client_model_subtype_tCreate( &partial );
        cursor = 0;
        valid = true;
        EXPECT_EQ( SUCCESS, client_model_subtype_tDeserialize( &partial, &shorter, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << cut << " bytes";
        client_model_subtype_tDestroy( &partial );
        MArrayDestroy( &shorter );
    }
    client_model_subtype_tDestroy( &back );
    client_model_subtype_tDestroy( &cms );
    MArrayDestroy( &bytes );
}

// --- The table on the shipped data -------------------------------------------------

class ClientModelTable : public ::testing::Test {
  protected:
    // Load changes the working directory to the data root, so the directory in use at the start is
    // saved here and restored in TearDown for the tests that follow.
    void SetUp() override {
        TestCoreUp();
        char here[ 4096 ];
        ASSERT_NE( getcwd( here, sizeof( here ) ), nullptr );
        previous_ = here;
    }
    void TearDown() override {
        // Only a Load that got as far as creating the table has these objects to destroy.
        if ( started_ ) {
            ClientModelsDestroy();
            ManifestDestroy( &manifest_ );
            ModelIODestroy( &mio_ );
            MArrayDestroy( &names_ );
        }
        EXPECT_EQ( 0, chdir( previous_.c_str() ) );
    }
    // The table created over the data of the folder given; the error text of
    // its descriptions.
    std::string Load( const std::string &root, int32_t drop_names = 0 ) {
        EXPECT_EQ( 0, chdir( root.c_str() ) );
        ManifestInit( &manifest_ );
        Text list( "data\\manifest.txt" );
        EXPECT_EQ( SUCCESS, ManifestCreate( &manifest_, &list.s ) );
        ModelIOInit( &mio_ );
        EXPECT_EQ( SUCCESS, ModelIOCreate( &mio_ ) );
        MArrayCreate( &names_, sizeof( MString ), &mstring_class_methods );
        bool read = false;
        EXPECT_EQ( SUCCESS, MArrayStringAppendFromFile( &names_, MSTRING_LITERAL( "data\\models\\models.lst" ), &read ) );
        EXPECT_TRUE( read );
        MArrayTruncate( &names_, MArraySize( &names_ ) - drop_names );
        EXPECT_EQ( SUCCESS, ClientModelsCreate() );
        started_ = true;
        Text error;
        // Descriptions are read in list order, and as with a single model, failures arrive as text
        // while the call still returns SUCCESS.
        EXPECT_EQ( SUCCESS, ClientModelsLoadDescriptions( &mio_, &manifest_, &names_, &error.s ) );
        return error.str();
    }
    std::string previous_;
    Manifest manifest_;
    ModelIO mio_;
    MArray names_;
    bool started_ = false;
};

TEST_F( ClientModelTable, TheShippedModelsAreDescribedInTypeOrder ) {
    EXPECT_EQ( "", Load( TestSourceDir() ) );
    // Types 1 to 31 each have a described model, and type t sits at client_models[t - 1]: human
    // first, stone last.
    for ( int32_t type = 1; type <= 31; type++ ) {
        EXPECT_GT( MArraySize( &ClientModelsGet( type )->client_model_subtypes ), 0 ) << "type " << type;
    }
    EXPECT_EQ( &client_models[ 0 ], ClientModelsGet( 1 ) );
    EXPECT_EQ( &client_models[ 30 ], ClientModelsGet( 31 ) );
    EXPECT_STREQ( "human", MStringText( &ClientModelsGet( 1 )->base_model.name ) );
    EXPECT_STREQ( "stone", MStringText( &ClientModelsGet( 31 )->base_model.name ) );
}

TEST_F( ClientModelTable, ABadDescriptionStopsTheLoadAndLeavesTheLaterModelsUndescribed ) {
    AlteredData data;
    // Only the apple model is copied into the altered data and replaced with JSON that breaks off
    // partway.
    data.MakeReal( "models/apple" );
    data.Write( "models/apple/main.json", "{ \"name\" : \"apple\", " );
    const std::string error = Load( data.Root() );
    const std::string head = "Error loading model 'data\\models\\apple\\main.json': ";
    EXPECT_EQ( head, error.substr( 0, head.size() ) ) << error;
    EXPECT_GT( error.size(), head.size() ) << "the reader's own text follows";
    // The load stops at the first bad description: the model before it keeps its subtypes and
    // every later type has none.
    EXPECT_GT( MArraySize( &ClientModelsGet( 2 )->client_model_subtypes ), 0 ) << "the model before it";
    for ( int32_t type = 3; type <= 31; type++ ) {
        EXPECT_EQ( 0, MArraySize( &ClientModelsGet( type )->client_model_subtypes ) ) << "type " << type;
    }
}

TEST_F( ClientModelTable, AListOfThirtyIsRefused ) {
    // The name count is checked before any description is read, so even type 1 is left empty.
    EXPECT_EQ( "Error loading the model list 'data\\models\\models.lst': it names 30 models, expected 31",
               Load( TestSourceDir(), 1 ) );
    EXPECT_EQ( 0, MArraySize( &ClientModelsGet( 1 )->client_model_subtypes ) );
}

TEST( ClientModelTableDeathTest, TypesOutsideTheTableAreBrokenInvariants ) {
    // The type must lie between ENTITY__TYPE_MIN and ENTITY__TYPE_MAX, and 0 and 32 fall just
    // outside; the pattern escapes the parentheses of the assertion text.
    for ( int32_t type : { 0, 32 } ) {
        EXPECT_DEATH( ClientModelsGet( type ), "IN_RANGE\\( entity_type, ENTITY__TYPE_MIN, ENTITY__TYPE_MAX \\)" )
            << type;
    }
}

TEST_F( ClientModelsTest, DestroyingATexturedModelIsABrokenInvariant ) {
    ClientModel *model =
        Described( MeshModel( { Path( "icon_a.png" ) }, GroupJson( { QuadJson( { Path( "tex_a.png" ) } ) } ) ) );
    ASSERT_EQ( "", LoadTextures( model ) );
    // The death runs in a child process, so in this process the model still holds its textures,
    // and TearDown's release and destroy handle it as usual.
    EXPECT_DEATH( ClientModelDestroy( model ), "! ClientModelSubtypeHasTextures\\( cms \\)" );
}

}  // namespace
