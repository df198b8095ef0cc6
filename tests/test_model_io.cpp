// Entity models: records, model files, geometry and the procedural models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_json.h"
#include "cs_model_io.h"
#include "cs_uuid.h"
#include "s_entity.h"
#include "s_matter_descriptor.h"
#include "test_support.h"

namespace {

// Registered during static initialisation, before main. Googletest takes ownership of the
// environment and runs its SetUp before the first test; the pointer is kept only so that the
// registration runs.
const ::testing::Environment *const matter_table_environment =
    ::testing::AddGlobalTestEnvironment( new MatterTableEnvironment );

using Text = TestText;

// Owns a ModelIO for one test: TestCoreUp, then Init and Create, whose result is checked with
// EXPECT so a failure is reported without stopping the constructor. The destructor releases it.
struct Names {
    ModelIO mio;
    Names() {
        TestCoreUp();
        ModelIOInit( &mio );
        EXPECT_EQ( ModelIOCreate( &mio ), SUCCESS );
    }
    ~Names() { ModelIODestroy( &mio ); }
};

// Owns one Model. generator_type is set to -1 after Create so a test can tell that the loader
// wrote it; the wolf test expects 0.
struct OwnedModel {
    Model m;
    OwnedModel() {
        TestCoreUp();
        ModelInit( &m );
        ModelCreate( &m );
        m.generator_type = -1;
    }
    ~OwnedModel() { ModelDestroy( &m ); }
    // Subtype i of the model; Root(i) is that subtype's root group.
    model_subtype_t *Subtype( int32_t i ) { return &MARRAY_AT( &m.model_subtypes, model_subtype_t, i ); }
    triangle_group_t *Root( int32_t i = 0 ) { return &Subtype( i )->root_group; }
};

// Owns a free-standing triangle group, created empty and without a parent.
struct OwnedGroup {
    triangle_group_t g;
    OwnedGroup() {
        TestCoreUp();
        triangle_group_tInit( &g );
        triangle_group_tCreate( &g );
    }
    ~OwnedGroup() { triangle_group_tDestroy( &g ); }
};

// Writes text to a file of that name in the temp folder and returns its path. The stream closes
// when the function returns, so the file is complete before anyone reads it; binary mode keeps the
// bytes as given.
std::string WriteTemp( const std::string &name, const std::string &text ) {
    std::string path = TestTempDir() + "/" + name;
    std::ofstream out( path, std::ios::binary );
    out << text;
    return path;
}

// Loads the text as a model file; the error text comes back.
std::string LoadText( const Names &names, OwnedModel *model, const std::string &text ) {
    // Every call reuses main.json and overwrites the previous text.
    Text path( WriteTemp( "main.json", text ) );
    Text error;
    // ModelLoad returns SUCCESS for refused files too; the refusal is only in the returned text.
    EXPECT_EQ( ModelLoad( &names.mio, &model->m, &path.s, &error.s ), SUCCESS );
    return error.str();
}

// Like LoadText, but for a file already on disk, such as the shipped models under the game's
// backslash paths.
std::string LoadPath( const Names &names, OwnedModel *model, const std::string &path_text ) {
    Text path( path_text );
    Text error;
    EXPECT_EQ( ModelLoad( &names.mio, &model->m, &path.s, &error.s ), SUCCESS );
    return error.str();
}

model_triangle_t *Tri( triangle_group_t *g, int32_t i ) {
    return &MARRAY_AT( &g->children_triangles, model_triangle_t, i );
}

triangle_group_t *Child( triangle_group_t *g, int32_t i ) {
    return &MARRAY_AT( &g->children_groups, triangle_group_t, i );
}

// The quad of the unit square in the z = 0 plane, facing +z.
std::string SquareQuad( const std::string &normal = "\"norm_x\": 0.0, \"norm_y\": 0.0, \"norm_z\": 1.0" ) {
    return "{ \"name\": \"face\", \"texture_filenames\": [\"t.png\"], " + normal +
           ", \"txt_top_left_x\": 0.0, \"txt_top_left_y\": 0.0, \"top_left_x\": 0.0, \"top_left_y\": 1.0, "
           "\"top_left_z\": 0.0, \"txt_top_right_x\": 1.0, \"txt_top_right_y\": 0.0, \"top_right_x\": 1.0, "
           "\"top_right_y\": 1.0, \"top_right_z\": 0.0, \"txt_bottom_right_x\": 1.0, \"txt_bottom_right_y\": 1.0, "
           "\"bottom_right_x\": 1.0, \"bottom_right_y\": 0.0, \"bottom_right_z\": 0.0, \"txt_bottom_left_x\": 0.0, "
           "\"txt_bottom_left_y\": 1.0, \"bottom_left_x\": 0.0, \"bottom_left_y\": 0.0, \"bottom_left_z\": 0.0 }";
}

// Wraps top-level keys and a root group into a model file. Without root, the group is the single
// square quad named Root. With no keys the comma is left out. MeshFile("\"name\": \"wolf\"") gives
// { "name": "wolf", "root_group": { ... } }.
std::string MeshFile( const std::string &top_keys, const std::string &root = "" ) {
    std::string r = root.empty() ? "{ \"name\": \"Root\", \"quads\": [" + SquareQuad() + "] }" : root;
    return "{ " + top_keys + ( top_keys.empty() ? "" : ", " ) + "\"root_group\": " + r + " }";
}

vec3_t V( float x, float y, float z ) {
    return { x, y, z };
}

// Replaces the first occurrence only. When from is absent the test fails and the text comes back
// unchanged.
std::string ReplaceOnce( std::string text, const std::string &from, const std::string &to ) {
    size_t at = text.find( from );
    EXPECT_NE( at, std::string::npos ) << from;
    if ( at != std::string::npos ) {
        text.replace( at, from.size(), to );
    }
    return text;
}

bool Same( const vec3_t &a, const vec3_t &b ) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Every child's `parent` leads to the group that holds it.
void ExpectLinked( triangle_group_t *g, const std::string &where ) {
    // Checks each child, then its own children, depth first, so a broken link anywhere in the tree
    // is reported with its parent's name.
    for ( int32_t i = 0; i < MArraySize( &g->children_groups ); i++ ) {
        EXPECT_EQ( Child( g, i )->parent, g ) << where << ": child " << i << " of " << MStringText( &g->name );
        ExpectLinked( Child( g, i ), where );
    }
}

// The finalized vertex blocks of a subtype as bytes: what the renderer gets.
std::vector<uint8_t> GeometryBytes( const model_subtype_t *subtype ) {
    // ModelSubtypeFinalize appends vertex blocks and skeleton steps. The bytes are the blocks
    // followed by the steps, so equal vectors mean the same finalized geometry and the same
    // transform steps.
    MArray steps;
    MArray blocks;
    MArrayCreate( &steps, sizeof( skeleton_step_t ), nullptr );
    MArrayCreate( &blocks, sizeof( model_vertex_block_t ), nullptr );
    EXPECT_EQ( ModelSubtypeFinalize( subtype, &steps, &blocks ), SUCCESS );
    std::vector<uint8_t> bytes( (const uint8_t *)blocks.elements,
                                (const uint8_t *)blocks.elements + (size_t)blocks.nb_elements * sizeof( model_vertex_block_t ) );
    const uint8_t *s = (const uint8_t *)steps.elements;
    bytes.insert( bytes.end(), s, s + (size_t)steps.nb_elements * sizeof( skeleton_step_t ) );
    MArrayDestroy( &steps );
    MArrayDestroy( &blocks );
    return bytes;
}

// Triangles of the group and of every group below it.
int32_t CountTriangles( const triangle_group_t *g ) {
    int32_t n = MArraySize( &g->children_triangles );
    for ( int32_t i = 0; i < MArraySize( &g->children_groups ); i++ ) {
        n += CountTriangles( &MARRAY_AT( &g->children_groups, triangle_group_t, i ) );
    }
    return n;
}

}  // namespace

// --- Records -------------------------------------------------------------------

TEST( ModelRecords, NameTablesHoldEveryFlagAndCapabilityInBitOrder ) {
    Names names;
    // The tables hold each name at the index of its bit: 38 entity flags and 8 capabilities.
    ASSERT_EQ( MArraySize( &names.mio.entity_flag_names ), 38 );
    ASSERT_EQ( MArraySize( &names.mio.capability_names ), 8 );
    // So ENTITY_FLAG_ALIVE is bit 10 and ENTITY_FLAG_SENSOR_HEARING bit 33, the bits the flag test
    // below expects.
    EXPECT_STREQ( MStringText( &MARRAY_AT( &names.mio.entity_flag_names, MString, 37 ) ), "ENTITY_FLAG_INVULNERABLE" );
    EXPECT_STREQ( MStringText( &MARRAY_AT( &names.mio.entity_flag_names, MString, 10 ) ), "ENTITY_FLAG_ALIVE" );
    EXPECT_STREQ( MStringText( &MARRAY_AT( &names.mio.entity_flag_names, MString, 33 ) ), "ENTITY_FLAG_SENSOR_HEARING" );
    EXPECT_STREQ( MStringText( &MARRAY_AT( &names.mio.capability_names, MString, 7 ) ), "CAP_WRITTEN_SPELLS" );
    EXPECT_STREQ( MStringText( &MARRAY_AT( &names.mio.capability_names, MString, 0 ) ), "CAP_CHILD_CONTAIN" );
}

TEST( ModelRecords, MatterNamesMapToIds ) {
    TestCoreUp();
    struct Case {
        const char *name;
        uint16_t id;
        bool found;
    } cases[] = {
        { "MATTER_WATER", 1, true },      { "MATTER_WOOD", 2, true },  { "MATTER_DUOTESTIUM", 16, true },
        { "", 0, true },                  { "wood", 0, false },        { "MATTER_WOOD ", 0, false },
    };
    // found starts opposite to the expected value, so the test sees the call write it. The empty
    // name maps to id 0 and counts as found. A lowercase or padded name is not found and also
    // gives 0.
    for ( const Case &c : cases ) {
        Text name( c.name );
        bool found = !c.found;
        EXPECT_EQ( MatterDescriptorsGetIdByName( &name.s, &found ), c.id ) << c.name;
        EXPECT_EQ( found, c.found ) << c.name;
    }
    bool found = false;
    // A null name is treated like the empty one: id 0, found.
    EXPECT_EQ( MatterDescriptorsGetIdByName( nullptr, &found ), 0 );
    EXPECT_TRUE( found );
    EXPECT_STREQ( MStringText( &MatterDescriptorsGetById( 12 )->enum_name ), "MATTER_ROCK" );
    // Id 0 has no descriptor: the lookup stops the program with a message that mentions matter_id.
    EXPECT_DEATH( MatterDescriptorsGetById( 0 ), "matter_id" );
}

TEST( ModelRecords, NewGroupCountsForLyingBoundsAndIsEmpty ) {
    OwnedGroup g;
    // A new group counts for lying bounds, has no parent and holds nothing. Its child array is
    // sized for whole triangle_group_t records.
    EXPECT_EQ( g.g.used_for_lying_bounds, 1 );
    EXPECT_EQ( g.g.parent, nullptr );
    EXPECT_EQ( MArraySize( &g.g.children_groups ), 0 );
    EXPECT_EQ( MArraySize( &g.g.children_triangles ), 0 );
    EXPECT_EQ( MArraySize( &g.g.fruit_positions ), 0 );
    EXPECT_EQ( g.g.children_groups.element_size, (int32_t)sizeof( triangle_group_t ) );
}

TEST( ModelRecords, DestroyingAnInitialisedModelLeavesItInitialised ) {
    TestCoreUp();
    Model m;
    // 0x5A in every byte, so Init must set every field that Destroy reads.
    memset( &m, 0x5A, sizeof( m ) );
    ModelInit( &m );
    // Destroy leaves the model initialised, with an element size of 0 and an empty name. A null
    // model is accepted too.
    ModelDestroy( &m );
    EXPECT_EQ( m.model_subtypes.element_size, 0 );
    EXPECT_TRUE( MStringIsEmpty( &m.name ) );
    ModelDestroy( nullptr );
}

TEST( ModelRecords, SubtypeCopyIsDeepAndRelinked ) {
    Names names;
    OwnedModel model;
    std::string child = "{ \"name\": \"C%d\", \"dx\": 1.0, \"quads\": [" + SquareQuad() + "] }";
    std::string root = "{ \"name\": \"Root\", \"groups\": [ { \"name\": \"A\", \"quads\": [" + SquareQuad() +
                       "] }, { \"name\": \"B\", \"quads\": [" + SquareQuad() + "] } ] }";
    // A root with two child groups, A and B, each holding the square quad.
    ASSERT_EQ( LoadText( names, &model, MeshFile( "", root ) ), "" );

    model_subtype_t copy;
    model_subtype_tInit( &copy );
    model_subtype_tCreate( &copy );
    // Copying a subtype copies its whole group tree.
    ASSERT_EQ( model_subtype_tCopy( &copy, model.Subtype( 0 ) ), SUCCESS );
    ASSERT_EQ( MArraySize( &copy.root_group.children_groups ), 2 );
    // The copy's root keeps the source root's parent, here null, while each group below it points
    // at its new parent inside the copy.
    EXPECT_EQ( copy.root_group.parent, model.Root()->parent ) << "the root keeps the source's parent";
    ExpectLinked( &copy.root_group, "copy" );
    ExpectLinked( model.Root(), "source" );

    // Writing a copied vertex leaves the source vertex at 0, so the two trees share no triangle
    // arrays.
    Tri( Child( &copy.root_group, 1 ), 0 )->block.vertices[ 0 ].pos.x = 42.0f;
    EXPECT_EQ( Tri( Child( model.Root(), 1 ), 0 )->block.vertices[ 0 ].pos.x, 0.0f ) << "changing the copy";
    EXPECT_STREQ( MStringText( &Child( &copy.root_group, 0 )->name ), "A" );

    // The comparator tests identity: a subtype equals itself, but a copy with the same contents
    // does not compare equal.
    EXPECT_TRUE( model_subtype_class_methods.comparator( model.Subtype( 0 ), model.Subtype( 0 ) ) );
    EXPECT_FALSE( model_subtype_class_methods.comparator( &copy, model.Subtype( 0 ) ) )
        << "separate records never compare equal";
    model_subtype_tDestroy( &copy );
}

TEST( ModelRecords, UnsupportedTypeOperationsEndTheProgram ) {
    TestCoreUp();
    model_triangle_t t;
    model_triangle_tInit( &t );
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    // Serializing a triangle and asking for a group's memory size are unsupported; each stops the
    // program with a message containing "0".
    EXPECT_DEATH( model_triangle_class_methods.serializer( &t, &bytes ), "0" );
    EXPECT_DEATH( triangle_group_class_methods.memory_size( &t ), "0" );
    MArrayDestroy( &bytes );
}

TEST( ModelRecords, MergeMovesTheSourceIntoANewChildAndRelinks ) {
    Names names;
    OwnedModel target;
    // Target root T holds A, which holds A1.
    std::string root = "{ \"name\": \"T\", \"groups\": [ { \"name\": \"A\", \"groups\": [ { \"name\": \"A1\" } ] } ] }";
    ASSERT_EQ( LoadText( names, &target, MeshFile( "", root ) ), "" );
    OwnedGroup source;
    MStringCopyChars( &source.g.name, "cube" );
    // Two empty children under the free group named cube.
    ASSERT_EQ( AddGroup( &source.g ), SUCCESS );
    ASSERT_EQ( AddGroup( &source.g ), SUCCESS );
    // The source becomes a new last child of the target root, after A.
    ASSERT_EQ( MergeTriangleGroups( target.Root(), &source.g ), SUCCESS );
    ASSERT_EQ( MArraySize( &target.Root()->children_groups ), 2 );
    triangle_group_t *moved = Child( target.Root(), 1 );
    EXPECT_STREQ( MStringText( &moved->name ), "cube" );
    EXPECT_EQ( MArraySize( &moved->children_groups ), 2 );
    ExpectLinked( target.Root(), "after merge" );
    EXPECT_EQ( moved->parent, target.Root() );
    // The source comes back re-initialised, with no name and no children, so its destructor runs
    // on an empty group.
    EXPECT_TRUE( MStringIsEmpty( &source.g.name ) ) << "the source is re-initialised";
    EXPECT_EQ( MArraySize( &source.g.children_groups ), 0 );
    OwnedGroup linked;
    linked.g.parent = target.Root();
    // A source that already has a parent is refused, with a message containing "parent == NULL".
    EXPECT_DEATH( MergeTriangleGroups( target.Root(), &linked.g ), "parent == NULL" );
}

TEST( ModelRecords, LinksSurviveArrayGrowth ) {
    OwnedGroup root;
    // Twenty children, each given a grandchild straight away. As children_groups grows, earlier
    // children move in memory, and each grandchild's parent link must follow its parent.
    for ( int32_t i = 0; i < 20; i++ ) {
        ASSERT_EQ( AddGroup( &root.g ), SUCCESS );
        ASSERT_EQ( AddGroup( Child( &root.g, i ) ), SUCCESS ) << "a grandchild whose parent moves later";
    }
    ExpectLinked( &root.g, "twenty siblings" );
}

// --- Model files: accepted and refused ---------------------------------------------

TEST( ModelFiles, AWolfWithOneQuad ) {
    Names names;
    OwnedModel model;
    ASSERT_EQ( LoadText( names, &model, MeshFile( "\"name\": \"wolf\"" ) ), "" );
    ASSERT_EQ( MArraySize( &model.m.model_subtypes ), 1 );
    // The loader writes generator type 0 for a mesh model, over the -1 the fixture set.
    EXPECT_EQ( model.m.generator_type, 0 );
    model_subtype_t *s = model.Subtype( 0 );
    // 0x401 sets bits 0 and 10 of digestion_capabilities when the file names none. Flags, matter,
    // mass, leg force and robustness default to 0.
    EXPECT_EQ( s->digestion_capabilities, 0x401u );
    EXPECT_EQ( s->flags, 0u );
    EXPECT_EQ( s->matter1, 0 );
    EXPECT_EQ( s->mass1, 0 );
    EXPECT_EQ( s->leg_force, 0 );
    EXPECT_EQ( s->robustness, 0 );
    // One quad becomes two triangles in the root group.
    ASSERT_EQ( MArraySize( &s->root_group.children_triangles ), 2 );
    EXPECT_EQ( s->root_group.rotation_control_index, -1 );
    EXPECT_EQ( s->root_group.parent, nullptr );
}

TEST( ModelFiles, QuadCornersBecomeTwoTriangles ) {
    Names names;
    OwnedModel model;
    // The default file: one square quad named face, with texture t.png.
    ASSERT_EQ( LoadText( names, &model, MeshFile( "" ) ), "" );
    triangle_group_t *root = model.Root();
    const vec3_t tl = V( 0, 1, 0 ), tr = V( 1, 1, 0 ), br = V( 1, 0, 0 ), bl = V( 0, 0, 0 );
    // The quad splits along the top-left to bottom-right diagonal into (TL, TR, BR) and (TL, BR,
    // BL), keeping the corner order.
    const vec3_t expected[ 2 ][ 3 ] = { { tl, tr, br }, { tl, br, bl } };
    for ( int32_t t = 0; t < 2; t++ ) {
        model_triangle_t *tri = Tri( root, t );
        EXPECT_STREQ( MStringText( &tri->name ), "face" );
        ASSERT_EQ( MArraySize( &tri->texture_filenames ), 1 );
        EXPECT_STREQ( MStringText( &MARRAY_AT( &tri->texture_filenames, MString, 0 ) ), "t.png" );
        EXPECT_EQ( tri->block.x_size_control_index, -1 );
        EXPECT_EQ( tri->block.txt_y_size_control_index, -1 );
        for ( int32_t k = 0; k < 3; k++ ) {
            EXPECT_TRUE( Same( tri->block.vertices[ k ].pos, expected[ t ][ k ] ) ) << "triangle " << t << " corner " << k;
            // Every corner gets the quad's normal.
            EXPECT_TRUE( Same( tri->block.vertices[ k ].norm, V( 0, 0, 1 ) ) );
        }
    }
    EXPECT_EQ( Tri( root, 1 )->block.vertices[ 2 ].txt_y, 1.0f ) << "BL keeps its texture coordinates";
}

TEST( ModelFiles, NumbersKeepTheirStoredForm ) {
    Names names;
    struct Case {
        const char *keys;
        int32_t mass1;
        uint16_t robustness;
        float dx;
        const char *fault;
    } cases[] = {
        { "\"mass1\": 70.5", 144384, 0, 0.0f, "a fraction is stored times 2048" },
        { "\"mass1\": 70", 70, 0, 0.0f, "an integer is stored as itself" },
        { "\"robustness\": 65537", 0, 1, 0.0f, "uint16 fields keep the low 16 bits" },
    };
    // A number with a fraction is stored in fixed point, times 2048: 70.5 * 2048 = 144384. An
    // integer is taken as already stored, so 70 stays 70. A uint16 field keeps the low 16 bits:
    // 65537 is 0x10001 and is stored as 1.
    for ( const Case &c : cases ) {
        OwnedModel model;
        ASSERT_EQ( LoadText( names, &model, MeshFile( c.keys ) ), "" ) << c.fault;
        EXPECT_EQ( model.Subtype( 0 )->mass1, c.mass1 ) << c.fault;
        EXPECT_EQ( model.Subtype( 0 )->robustness, c.robustness ) << c.fault;
    }
    // For dx both forms give 0.5. The text 0.5 has a fraction and is stored as 0.5 * 2048 = 1024;
    // the integer 1024 is taken as already stored; 1024 / 2048 = 0.5.
    for ( const char *dx : { "0.5", "1024" } ) {
        OwnedModel model;
        std::string root = std::string( "{ \"dx\": " ) + dx + " }";
        ASSERT_EQ( LoadText( names, &model, MeshFile( "", root ) ), "" );
        EXPECT_EQ( model.Root()->dx, 0.5f ) << "dx " << dx;
    }
}

TEST( ModelFiles, FlagsCapabilitiesAndMatters ) {
    Names names;
    OwnedModel model;
    ASSERT_EQ( LoadText( names, &model,
                         MeshFile( "\"flags\": [\"ENTITY_FLAG_ALIVE\", \"ENTITY_FLAG_SENSOR_HEARING\"], "
                                   "\"capabilities\": [\"CAP_STABLE\", \"CAP_CHILD_CONTAIN\"], "
                                   "\"matter1\": \"MATTER_WOOD\", \"matter2\": \"MATTER_DUOTESTIUM\"" ) ),
               "" );
    // Bits 10 and 33, the table positions of ENTITY_FLAG_ALIVE and ENTITY_FLAG_SENSOR_HEARING.
    EXPECT_EQ( model.Subtype( 0 )->flags, ( 1ull << 10 ) | ( 1ull << 33 ) );
    // CAP_STABLE is bit 6 and CAP_CHILD_CONTAIN bit 0.
    EXPECT_EQ( model.Subtype( 0 )->capabilities, ( 1u << 6 ) | 1u );
    // Matter ids from the descriptor table: MATTER_WOOD 2, MATTER_DUOTESTIUM 16.
    EXPECT_EQ( model.Subtype( 0 )->matter1, 2 );
    EXPECT_EQ( model.Subtype( 0 )->matter2, 16 );
}

TEST( ModelFiles, RefusedFilesSayWhy ) {
    Names names;
    // The textures key is renamed, so the quad has no textures.
    const std::string quad_without_textures =
        ReplaceOnce( SquareQuad(), "\"texture_filenames\": [\"t.png\"]", "\"other\": [\"x\"]" );
    // The top-left x key is removed with its separator, so the quad lacks a corner.
    const std::string quad_without_corner = ReplaceOnce( SquareQuad(), "\"top_left_x\": 0.0, ", "" );
    // With the normal stored as 1, an edge's dot product is its z difference.
    const std::string unit_normal = "\"norm_x\": 0, \"norm_y\": 0, \"norm_z\": 1";
    // tilted_in and tilted_out differ only in the sign of top_left_z. The rows below expect the
    // first to load and the second to be refused with "Invalid norm.".
    const std::string tilted_in = ReplaceOnce( SquareQuad( unit_normal ), "\"top_left_z\": 0.0", "\"top_left_z\": -0.0005" );
    const std::string tilted_out = ReplaceOnce( SquareQuad( unit_normal ), "\"top_left_z\": 0.0", "\"top_left_z\": 0.0005" );
    // Each row holds a file, the expected start of the error (empty for acceptance) and a label.
    struct Case {
        std::string text;
        std::string error;
        const char *fault;
    } cases[] = {
        { MeshFile( "\"flags\": [\"ENTITY_FLAG_NOPE\"]" ), "unknown name 'ENTITY_FLAG_NOPE'",
          "an unknown flag name gets a message" },
        { MeshFile( "\"capabilities\": [\"CAP_NOPE\"]" ), "unknown name 'CAP_NOPE'", "an unknown capability" },
        { MeshFile( "\"flags\": [\"ENTITY_FLAG_ALIVE\", 3]" ),
          "element 1 of the array has unexpected type (expected 'string', found 'number')",
          "a flag that is not a string is reported, not fatal" },
        { MeshFile( "\"capabilities\": [{}]" ),
          "element 0 of the array has unexpected type (expected 'string', found 'object')",
          "a capability that is not a string" },
        { MeshFile( "\"flags\": { \"a\": 1 }" ), "unexpected type for key 'flags' (expected 'array', found 'object')",
          "flags that are not an array" },
        { MeshFile( "\"matter1\": \"wood\"" ), "invalid value in 'matter1'", "an unknown matter" },
        { MeshFile( "\"matter2\": \"MATTER_SAND\"" ), "invalid value in 'matter2'", "an unknown second matter" },
        { MeshFile( "\"name\": 3" ), "unexpected type for key 'name' (expected 'string', found 'number')",
          "a key of the wrong type" },
        { MeshFile( "\"hunger_rate\": \"fast\"" ),
          "unexpected type for key 'hunger_rate' (expected 'number', found 'string')", "a property of the wrong type" },
        { MeshFile( "\"generator_type\": 7" ), "unknown generator type '7'", "an unknown generator" },
        { MeshFile( "\"generator_type\": true" ),
          "unexpected type for key 'generator_type' (expected 'number', found 'bool')", "a generator type of the wrong type" },
        { "{ \"generator_type\": 2, \"nb_subtypes\": 0 }", "invalid value in 'nb_subtypes' (0, expected 1 to 256)",
          "no subtypes" },
        { "{ \"generator_type\": 2, \"nb_subtypes\": 257 }", "invalid value in 'nb_subtypes' (257, expected 1 to 256)",
          "too many subtypes" },
        { "{ \"generator_type\": 2 }", "invalid value in 'nb_subtypes' (0, expected 1 to 256)",
          "a stone model without a count" },
        { "{ \"name\": \"x\" }", "key 'root_group' not found", "a mesh model without geometry" },
        { MeshFile( "", "[1]" ), "unexpected type for key 'root_group' (expected 'object', found 'array')",
          "a root group that is not an object" },
        { MeshFile( "", "{ \"quads\": [" + SquareQuad( "\"norm_x\": 0.0, \"norm_y\": 1.0, \"norm_z\": 0.0" ) + "] }" ),
          "Invalid norm.", "a normal lying in the quad's plane" },
        { MeshFile( "", "{ \"quads\": [" + tilted_in + "] }" ), "", "a dot product inside [0, 2048) passes" },
        { MeshFile( "", "{ \"quads\": [" + tilted_out + "] }" ), "Invalid norm.", "a negative dot product fails" },
        { MeshFile( "", "{ \"quads\": [\"face\"] }" ),
          "element 0 of the array 'quads' has unexpected type (expected 'object', found 'string')",
          "a quad that is not an object is reported, not fatal" },
        { MeshFile( "", "{ \"quads\": {} }" ), "unexpected type for key 'quads' (expected 'array', found 'object')",
          "quads that are not an array" },
        { MeshFile( "", "{ \"groups\": [ {}, 5 ] }" ),
          "element 1 of the array 'groups' has unexpected type (expected 'object', found 'number')",
          "a group that is not an object is reported, not fatal" },
        { MeshFile( "", "{ \"groups\": \"all\" }" ), "unexpected type for key 'groups' (expected 'array', found 'string')",
          "groups that are not an array" },
        { MeshFile( "", "{ \"groups\": [ { \"groups\": [ { \"dz\": \"far\" } ] } ] }" ),
          "unexpected type for key 'dz' (expected 'number', found 'string')", "a problem deep in the tree" },
        { MeshFile( "", "{ \"used_for_lying_bounds\": 1 }" ),
          "unexpected type for key 'used_for_lying_bounds' (expected 'bool', found 'number')", "a flag that is no bool" },
        { MeshFile( "", "{ \"triangles\": [ { \"name\": \"t\" } ] }" ), "key 'pos0_x' not found",
          "a triangle without its corners" },
        { MeshFile( "", "{ \"quads\": [" + quad_without_textures + "] }" ),
          "mandatory key 'texture_filenames' not found", "a quad without textures" },
        { MeshFile( "", "{ \"quads\": [" + quad_without_corner + "] }" ), "key 'top_left_x' not found",
          "a quad without a corner" },
        { "{ \"generator_type\": 1 }", "'generator' not found", "a tree without levels" },
        { "{ \"generator_type\": 1, \"generator\": {} }", "unexpected type (expected 'array', found 'object')",
          "levels that are not an array" },
        { "{ \"generator_type\": 1, \"generator\": [] }", "'generator' has no level", "an empty level list" },
        { "{ \"generator_type\": 1, \"generator\": [ 3 ] }",
          "element 0 of the array 'generator' has unexpected type (expected 'object', found 'number')",
          "a level that is not an object" },
        { "{ \"generator_type\": 1, \"generator\": [ { \"diameter\": 1.0, \"offshoot_angle\": 0.0, "
          "\"nb_branches\": 1 } ] }",
          "key 'length' not found", "a level without its length" },
        { "{ \"generator_type\": 1, \"generator\": [ { \"diameter\": 0.0, \"length\": 1.0, \"offshoot_angle\": 0.0, "
          "\"nb_branches\": 1 } ] }",
          "level 0 of 'generator': 'length' and 'diameter' must lie between 0.0078125 and 1024",
          "a branch without thickness would have no normal" },
        { "{ \"generator_type\": 1, \"generator\": [ { \"diameter\": 1.0, \"length\": 1.0, \"offshoot_angle\": 0.0, "
          "\"nb_branches\": 1 }, { \"diameter\": 1.0, \"length\": 1.0, \"offshoot_angle\": 30.0, \"nb_branches\": 100 "
          "}, { \"diameter\": 1.0, \"length\": 1.0, \"offshoot_angle\": 30.0, \"nb_branches\": 100 } ] }",
          "'generator' makes more than 4096 branches", "levels that multiply without end" },
        { "{ \"name\": ", "error when loading JSON from '", "broken JSON" },
    };
    // The rows cover names, types, generators, geometry and broken JSON. nb_subtypes must lie in 1
    // to 256, and a missing count reads as 0. The multiplying tree makes 1 * 100 * 100 = 10000
    // branches, over 4096. An error deep in the group tree names the key, not the path to it.
    for ( const Case &c : cases ) {
        OwnedModel model;
        std::string error = LoadText( names, &model, c.text );
        if ( c.error.empty() ) {
            EXPECT_EQ( error, "" ) << c.fault;
        } else {
            // Only the start is compared, because messages such as the JSON one go on with a path.
            EXPECT_EQ( error.substr( 0, c.error.size() ), c.error ) << c.fault;
        }
    }
}

TEST( ModelFiles, AMissingFileIsRefused ) {
    Names names;
    OwnedModel model;
    // The folder absent does not exist, so the file cannot be opened.
    std::string path = TestTempDir() + "/absent/main.json";
    EXPECT_EQ( LoadPath( names, &model, path ), "could not open '" + path + "'" );
    // A file that cannot be opened adds no subtype.
    EXPECT_EQ( MArraySize( &model.m.model_subtypes ), 0 );
}

// Inputs the model fuzz target crashed on: each is refused with a message.
// A "model_filename" naming a folder made the GLB reader try to allocate 2^63
// bytes, an internal failure out of a file's contents.
TEST( ModelFiles, FuzzFoundInputsAreRefused ) {
    Names names;
    // Stored model inputs: each must load with SUCCESS and a non-empty message. On failure
    // ErrorText is shown with the input's name.
    for ( const auto &[ name, bytes ] : FuzzRegressionInputs( "model" ) ) {
        OwnedModel model;
        Text path( WriteTemp( "main.json", std::string( bytes.begin(), bytes.end() ) ) );
        Text error;
        ASSERT_EQ( ModelLoad( &names.mio, &model.m, &path.s, &error.s ), SUCCESS ) << name << "\n" << ErrorText();
        EXPECT_NE( error.str(), "" ) << name;
    }
}

TEST( ModelFiles, LoadingIntoAModelWithSubtypesIsABug ) {
    Names names;
    OwnedModel model;
    // After a first load the model holds a subtype.
    ASSERT_EQ( LoadText( names, &model, MeshFile( "" ) ), "" );
    Text path( "whatever.json" );
    // A second load into that model stops the program with a message mentioning MArraySize:
    // ModelLoad expects a model without subtypes.
    EXPECT_DEATH( ModelLoad( &names.mio, &model.m, &path.s, nullptr ), "MArraySize" );
}

TEST( ModelFiles, TheReaderTakesItsOptionalErrorText ) {
    Names names;
    OwnedModel model;
    // Generator type 9 is unknown, so the file is refused. The null error text leaves the message
    // nowhere to go, and the call still returns SUCCESS.
    Text path( WriteTemp( "m.json", "{ \"generator_type\": 9 }" ) );
    EXPECT_EQ( ModelLoad( &names.mio, &model.m, &path.s, nullptr ), SUCCESS );
}

// --- Saving ------------------------------------------------------------------------

TEST( ModelFiles, SaveWritesNamesAndIntegerForms ) {
    Names names;
    OwnedModel model;
    // The flags are listed against bit order, and the root's dx is 0.5.
    ASSERT_EQ( LoadText( names, &model,
                         MeshFile( "\"name\": \"wolf\", \"flags\": [\"ENTITY_FLAG_SENSOR_HEARING\", \"ENTITY_FLAG_ALIVE\"]",
                                   "{ \"name\": \"R\", \"dx\": 0.5, \"quads\": [" + SquareQuad() + "] }" ) ),
               "" );
    std::string out = TestTempDir() + "/saved.json";
    Text path( out );
    Text error;
    ASSERT_EQ( ModelSave( &names.mio, &model.m, &path.s, &error.s ), SUCCESS );
    ASSERT_EQ( error.str(), "" );
    std::string text = TestReadFile( out );
    // dx 0.5 is written in its stored form: 0.5 * 2048 = 1024.
    EXPECT_NE( text.find( "\"dx\" : 1024" ), std::string::npos ) << text;
    // Flags are written in bit order, ALIVE (bit 10) before SENSOR_HEARING (bit 33), whatever
    // order the file listed them in.
    EXPECT_LT( text.find( "\"ENTITY_FLAG_ALIVE\"" ), text.find( "\"ENTITY_FLAG_SENSOR_HEARING\"" ) ) << "bit order";
    EXPECT_NE( text.find( "\"matter1\" : \"\"" ), std::string::npos ) << "no matter is an empty string";
    // The quad is saved as its two triangles, under "triangles".
    EXPECT_NE( text.find( "\"triangles\"" ), std::string::npos );
    EXPECT_EQ( text.find( "\"capabilities\"" ), std::string::npos ) << "no capability, no key";
}

TEST( ModelFiles, ASavedMeshModelLoadsBackWithItsGeometry ) {
    Names names;
    OwnedModel first;
    // The shipped human model, named by the game's backslash path.
    ASSERT_EQ( LoadPath( names, &first, "data\\models\\human\\main.json" ), "" );
    std::string out = TestTempDir() + "/human.json";
    Text path( out );
    Text error;
    ASSERT_EQ( ModelSave( &names.mio, &first.m, &path.s, &error.s ), SUCCESS );
    ASSERT_EQ( error.str(), "" );

    OwnedModel second;
    ASSERT_EQ( LoadPath( names, &second, out ), "" );
    EXPECT_GT( CountTriangles( second.Root() ), 0 ) << "the triangles the writer wrote come back";
    EXPECT_EQ( CountTriangles( second.Root() ), CountTriangles( first.Root() ) );
    // Reloading what was saved gives the same finalized blocks and steps, byte for byte.
    EXPECT_EQ( GeometryBytes( second.Subtype( 0 ) ), GeometryBytes( first.Subtype( 0 ) ) );
    ExpectLinked( second.Root(), "reloaded human" );
    model_subtype_t *a = first.Subtype( 0 );
    model_subtype_t *b = second.Subtype( 0 );
    EXPECT_EQ( a->flags, b->flags );
    EXPECT_EQ( a->capabilities, b->capabilities );
    EXPECT_EQ( a->matter1, b->matter1 );
    EXPECT_EQ( a->mass2, b->mass2 );
    EXPECT_EQ( a->eye_y, b->eye_y );
    EXPECT_EQ( a->deceleration_threshold, b->deceleration_threshold );
    // 0x601 sets bits 0, 9 and 10.
    EXPECT_EQ( a->digestion_capabilities, 0x601u );
    EXPECT_TRUE( MArrayIsEqual( &a->holding_groups, &b->holding_groups ) );

    // And a second save of the reloaded model writes the same bytes.
    std::string again = TestTempDir() + "/human2.json";
    Text path2( again );
    ASSERT_EQ( ModelSave( &names.mio, &second.m, &path2.s, &error.s ), SUCCESS );
    // Saving a reloaded model reproduces the first saved file exactly.
    EXPECT_EQ( TestReadFile( again ), TestReadFile( out ) );
}

TEST( ModelFiles, TreeAndStoneModelsRoundTrip ) {
    Names names;
    // Generated models: the saved file keeps the generator levels, and reloading regenerates the
    // same geometry for every subtype.
    for ( const char *name : { "tree", "stone" } ) {
        OwnedModel first;
        ASSERT_EQ( LoadPath( names, &first, std::string( "data\\models\\" ) + name + "\\main.json" ), "" ) << name;
        std::string out = TestTempDir() + "/" + name + ".json";
        Text path( out );
        Text error;
        ASSERT_EQ( ModelSave( &names.mio, &first.m, &path.s, &error.s ), SUCCESS );
        OwnedModel second;
        ASSERT_EQ( LoadPath( names, &second, out ), "" ) << name;
        ASSERT_EQ( MArraySize( &second.m.model_subtypes ), MArraySize( &first.m.model_subtypes ) ) << name;
        EXPECT_TRUE( MArrayIsEqual( &second.m.generator_levels, &first.m.generator_levels ) ) << name;
        for ( int32_t i = 0; i < MArraySize( &first.m.model_subtypes ); i++ ) {
            EXPECT_EQ( GeometryBytes( second.Subtype( i ) ), GeometryBytes( first.Subtype( i ) ) ) << name << " " << i;
        }
    }
}

TEST( ModelFiles, SavingWithoutSubtypesIsABug ) {
    Names names;
    OwnedModel model;
    model.m.generator_type = 0;
    Text path( TestTempDir() + "/x.json" );
    // A model without subtypes cannot be saved: the program stops with a message mentioning
    // MArraySize.
    EXPECT_DEATH( ModelSave( &names.mio, &model.m, &path.s, nullptr ), "MArraySize" );
}

// The shipped list, data\models, loaded whole into models (created here).
static void LoadShippedModels( Names &names, MArray *models ) {
    MArrayCreate( models, sizeof( Model ), &model_class_methods );
    Text error;
    // An ASSERT in a void helper returns only from the helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ( ModelListLoad( &names.mio, "data\\models", models, &error.s ), SUCCESS );
    ASSERT_EQ( error.str(), "" );
}

TEST( ModelFiles, TheModelListLoadsInOrder ) {
    Names names;
    MArray models;
    ASSERT_NO_FATAL_FAILURE( LoadShippedModels( names, &models ) );
    // One model per entity type, in type order.
    const char *expected[] = { "human",        "energy binder", "apple",      "box",   "backpack",
                               "tree",         "dagger",        "wild snorkeling", "wolf", "low grass",
                               "grass",        "high grass",    "blood",      "sword", "slab of meat",
                               "shovel",       "axe",           "log",        "block", "fire entity",
                               "cube",         "branch",        "yew berry",  "yew bush", "white currant",
                               "white currant bush", "ruby",    "sapphire",   "book",  "scroll",
                               "stone" };
    // 31 models; index i holds entity type i + 1.
    ASSERT_EQ( MArraySize( &models ), 31 );
    for ( int32_t i = 0; i < 31; i++ ) {
        Model *m = &MARRAY_AT( &models, Model, i );
        EXPECT_STREQ( MStringText( &m->name ), expected[ i ] );
        // Every model has geometry in its first subtype, generated models included.
        EXPECT_GT( CountTriangles( &MARRAY_AT( &m->model_subtypes, model_subtype_t, 0 ).root_group ), 0 ) << expected[ i ];
    }
    // Index 30, the stone, has 8 subtypes; index 28, the book, has matter id 14.
    EXPECT_EQ( MARRAY_AT( &models, Model, 30 ).model_subtypes.nb_elements, 8 ) << "the stones";
    EXPECT_EQ( MARRAY_AT( &MARRAY_AT( &models, Model, 28 ).model_subtypes, model_subtype_t, 0 ).matter1, 14 )
        << "the book is paper";
    MArrayDestroy( &models );
}

// Placing fills a cell with soil and uses the held item up: of the shipped
// types only the clod of earth that digging throws is meant to build, so no
// click turns a book, a tool, a gem or a meal into earth.
TEST( ModelFiles, OnlyTheClodOfEarthIsPlaceable ) {
    Names names;
    MArray models;
    ASSERT_NO_FATAL_FAILURE( LoadShippedModels( names, &models ) );
    ASSERT_EQ( MArraySize( &models ), 31 );
    std::vector<std::string> placeable;
    // Every subtype of every model is checked for ENTITY_FLAG_PLACEABLE; the label gives the type
    // as index + 1.
    for ( int32_t i = 0; i < 31; i++ ) {
        const Model *m = &MARRAY_AT( &models, Model, i );
        for ( int32_t s = 0; s < MArraySize( &m->model_subtypes ); s++ ) {
            if ( MARRAY_AT( &m->model_subtypes, model_subtype_t, s ).flags & ENTITY_FLAG_PLACEABLE ) {
                placeable.push_back( std::string( MStringText( &m->name ) ) + " (type " + std::to_string( i + 1 ) +
                                     ", subtype " + std::to_string( s ) + ")" );
            }
        }
    }
    // Only block (index 18, type 19), subtype 0, carries the flag.
    EXPECT_EQ( std::vector<std::string>( { "block (type 19, subtype 0)" } ), placeable );
    MArrayDestroy( &models );
}

TEST( ModelFiles, TheEditorsCubeLoads ) {
    Names names;
    OwnedModel model;
    ASSERT_EQ( LoadPath( names, &model, "data\\models\\main.json" ), "" );
    // The cube holds 12 triangles; its bounds reach -0.5 on x and 0.5 on y.
    EXPECT_EQ( MArraySize( &model.Root()->children_triangles ), 12 );
    bounds_t box = {};
    bool first = true;
    // A null filter takes every group. The offsets start at 0, and no_offsets false adds each
    // group's offsets.
    ComputeBoundsTGRecursive( &box, &first, nullptr, model.Root(), 0, 0, 0, false );
    EXPECT_EQ( box.min_x, -0.5f );
    EXPECT_EQ( box.max_y, 0.5f );
}

TEST( ModelFiles, ARefusedModelStopsTheList ) {
    Names names;
    std::string folder = TestTempDir();
    std::string good = folder + "/good";
    std::string bad = folder + "/bad";
    // Two model folders beside a models.lst that lists good, then bad.
    ASSERT_TRUE( std::filesystem::create_directory( good ) );
    ASSERT_TRUE( std::filesystem::create_directory( bad ) );
    {
        std::ofstream( folder + "/models.lst" ) << "good\nbad\n";
        std::ofstream( good + "/main.json" ) << MeshFile( "\"name\": \"good\"" );
        // Generator type 5 is unknown, so bad is refused.
        std::ofstream( bad + "/main.json" ) << "{ \"generator_type\": 5 }";
    }
    // The folder named in the list path keeps the game's backslashes.
    MArray models;
    MArrayCreate( &models, sizeof( Model ), &model_class_methods );
    Text error;
    // The whole list fails on bad, even though good loaded first.
    ASSERT_EQ( ModelListLoad( &names.mio, folder.c_str(), &models, &error.s ), SUCCESS );
    // The message joins the folder and the model path with backslashes, as the game writes them.
    EXPECT_EQ( error.str(),
               "Error loading model '" + folder + "\\bad\\main.json': unknown generator type '5'" );
    EXPECT_EQ( MArraySize( &models ), 0 ) << "a refused list leaves nothing half loaded";

    {
        // The blank second entry is an empty model name, which refuses the list.
        std::ofstream( folder + "/models.lst" ) << "good\n\ngood\n";
    }
    ASSERT_EQ( ModelListLoad( &names.mio, folder.c_str(), &models, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "empty model name in line 2 of '" + folder + "\\models.lst'" );
    std::string missing = folder + "/nowhere";
    // A folder without a models.lst.
    ASSERT_EQ( ModelListLoad( &names.mio, missing.c_str(), &models, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "could not open '" + missing + "\\models.lst'" );
    MArrayDestroy( &models );
}

// --- Finalizing ----------------------------------------------------------------------

TEST( ModelFinalize, StepsFramePerGroupTriangles ) {
    Names names;
    OwnedModel model;
    std::string quad = SquareQuad();
    // The root moves up by dy 1 and holds a quad; its child moves right by dx 2 and holds another.
    std::string root = "{ \"dy\": 1.0, \"quads\": [" + quad + "], \"groups\": [ { \"dx\": 2.0, \"quads\": [" + quad +
                       "] } ] }";
    ASSERT_EQ( LoadText( names, &model, MeshFile( "", root ) ), "" );
    // One triangle per group, as in a hand-made tree.
    MArrayTruncate( &model.Root()->children_triangles, 1 );
    MArrayTruncate( &Child( model.Root(), 0 )->children_triangles, 1 );
    MArray steps;
    MArray blocks;
    MArrayCreate( &steps, sizeof( skeleton_step_t ), nullptr );
    MArrayCreate( &blocks, sizeof( model_vertex_block_t ), nullptr );
    // Each group is wrapped in a translation by its offset and, after its triangles and children,
    // the inverse translation. first_triangle counts the blocks emitted before the step. Here that
    // gives up 1 before block 0, right 2 before block 1 (after the root's one triangle), then left
    // 2 and down 1, both at 2.
    ASSERT_EQ( ModelSubtypeFinalize( model.Subtype( 0 ), &steps, &blocks ), SUCCESS );
    struct Step {
        int32_t kind;
        float v[ 4 ];
        int32_t control;
        int32_t first;
    } expected[] = {
        { SKELETON_STEP_TRANSLATE, { 0, 1, 0, 0 }, -1, 0 },
        { SKELETON_STEP_TRANSLATE, { 2, 0, 0, 0 }, -1, 1 },
        { SKELETON_STEP_TRANSLATE, { -2, 0, 0, 0 }, -1, 2 },
        { SKELETON_STEP_TRANSLATE, { 0, -1, 0, 0 }, -1, 2 },
    };
    ASSERT_EQ( steps.nb_elements, 4 );
    // Two blocks, one per remaining triangle.
    EXPECT_EQ( blocks.nb_elements, 2 );
    for ( int32_t i = 0; i < 4; i++ ) {
        const skeleton_step_t *s = &MARRAY_AT( &steps, skeleton_step_t, i );
        EXPECT_EQ( s->kind, expected[ i ].kind ) << i;
        EXPECT_EQ( s->control_index, expected[ i ].control ) << i;
        EXPECT_EQ( s->first_triangle, expected[ i ].first ) << i;
        for ( int32_t k = 0; k < 4; k++ ) {
            EXPECT_EQ( s->step_values[ k ], expected[ i ].v[ k ] ) << i << " " << k;
        }
    }
    MArrayDestroy( &steps );
    MArrayDestroy( &blocks );
}

TEST( ModelFinalize, OnlyAControlIndexMakesARotation ) {
    Names names;
    struct Case {
        const char *keys;
        int32_t nb_steps;
        const char *fault;
    } cases[] = {
        { "\"rot_angle\": 30.0, \"rot_axis_x\": 1.0", 0, "an angle without a control does not rotate" },
        { "\"rot_angle\": 30.0, \"rot_axis_x\": 1.0, \"rotation_control_index\": 0", 2,
          "a rotation and its inverse around the group" },
    };
    // An angle and axis alone make no step. With rotation_control_index set, the group is wrapped
    // in a rotation and its inverse.
    for ( const Case &c : cases ) {
        OwnedModel model;
        std::string root = std::string( "{ " ) + c.keys + ", \"quads\": [" + SquareQuad() + "] }";
        ASSERT_EQ( LoadText( names, &model, MeshFile( "", root ) ), "" );
        MArray steps;
        MArray blocks;
        MArrayCreate( &steps, sizeof( skeleton_step_t ), nullptr );
        MArrayCreate( &blocks, sizeof( model_vertex_block_t ), nullptr );
        ASSERT_EQ( ModelSubtypeFinalize( model.Subtype( 0 ), &steps, &blocks ), SUCCESS );
        ASSERT_EQ( steps.nb_elements, c.nb_steps ) << c.fault;
        if ( c.nb_steps == 2 ) {
            const skeleton_step_t *before = &MARRAY_AT( &steps, skeleton_step_t, 0 );
            const skeleton_step_t *after = &MARRAY_AT( &steps, skeleton_step_t, 1 );
            // A rotate step holds the axis in values 0 to 2 and the angle in value 3. The inverse
            // negates the axis and keeps the angle. The quad's two triangles lie between the two
            // steps, so the inverse starts at block 2.
            EXPECT_EQ( before->kind, SKELETON_STEP_ROTATE );
            EXPECT_EQ( before->step_values[ 0 ], 1.0f );
            EXPECT_EQ( before->step_values[ 3 ], 30.0f );
            EXPECT_EQ( before->first_triangle, 0 );
            EXPECT_EQ( after->step_values[ 0 ], -1.0f );
            EXPECT_EQ( after->step_values[ 3 ], 30.0f );
            EXPECT_EQ( after->first_triangle, 2 );
        }
        MArrayDestroy( &steps );
        MArrayDestroy( &blocks );
    }
}

// --- Geometry --------------------------------------------------------------------------

namespace {

// Appends a triangle with only its three positions set; the ASSERT returns from this helper, not
// from the test.
void AddTriangle( triangle_group_t *g, vec3_t a, vec3_t b, vec3_t c ) {
    ASSERT_EQ( MArrayAppendEmpty( &g->children_triangles ), SUCCESS );
    model_triangle_t *t = (model_triangle_t *)MArrayGetLast( &g->children_triangles );
    t->block.vertices[ 0 ].pos = a;
    t->block.vertices[ 1 ].pos = b;
    t->block.vertices[ 2 ].pos = c;
}

}  // namespace

TEST( ModelGeometry, BoundsAddGroupOffsets ) {
    OwnedGroup root;
    ASSERT_EQ( AddGroup( &root.g ), SUCCESS );
    triangle_group_t *child = Child( &root.g, 0 );
    // With child offset dy 10, a triangle spanning y 0 to 2 spans 10 to 12 once offsets are added.
    child->dy = 10.0f;
    AddTriangle( child, V( 0, 0, 0 ), V( 1, 2, 3 ), V( -1, 0, 0 ) );
    struct Case {
        bool no_offsets;
        bounds_t expected;
    } cases[] = { { false, { -1, 10, 0, 1, 12, 3 } }, { true, { -1, 0, 0, 1, 2, 3 } } };
    // Boxes hold min x, y, z, then max x, y, z. The triangle spans -1..1 in x, 0..2 in y and 0..3
    // in z, shifted by 10 in y unless offsets are left out.
    for ( const Case &c : cases ) {
        bounds_t box = {};
        bool first = true;
        ComputeBoundsTGRecursive( &box, &first, nullptr, &root.g, 0, 0, 0, c.no_offsets );
        // first turns false once a vertex has been taken into the box.
        EXPECT_FALSE( first );
        EXPECT_EQ( memcmp( &box, &c.expected, sizeof( box ) ), 0 )
            << c.no_offsets << ": " << box.min_x << " " << box.min_y << " " << box.min_z << " " << box.max_x << " "
            << box.max_y << " " << box.max_z;
    }
    // With the child out of lying bounds and no triangles in the root, the filter takes nothing:
    // first stays true and the box keeps its 7s.
    child->used_for_lying_bounds = 0;
    bounds_t box = { 7, 7, 7, 7, 7, 7 };
    bool first = true;
    ComputeBoundsTGRecursive( &box, &first, TriangleGroupUsedForLyingBounds, &root.g, 0, 0, 0, false );
    EXPECT_TRUE( first ) << "no triangle taken";
    EXPECT_EQ( box.max_z, 7.0f ) << "the box is untouched";
}

TEST( ModelGeometry, MovesAndExtremeVertices ) {
    OwnedGroup root;
    ASSERT_EQ( AddGroup( &root.g ), SUCCESS );
    Child( &root.g, 0 )->dx = 5.0f;
    AddTriangle( &root.g, V( 0, 0, 0 ), V( 1, 1, 0 ), V( 1, 0, 0 ) );
    AddTriangle( Child( &root.g, 0 ), V( 0, 1, 0 ), V( 1, 1, 1 ), V( 0, 0, 1 ) );
    MArray selection;
    MArrayCreate( &selection, sizeof( vec3_t ), nullptr );
    // Every vertex in the tree moves by (1, 0, 0); the child's dx offset stays as it was.
    ASSERT_EQ( MoveTGRecursive( &root.g, V( 1, 0, 0 ), &selection ), SUCCESS );
    EXPECT_TRUE( Same( Tri( &root.g, 0 )->block.vertices[ 1 ].pos, V( 2, 1, 0 ) ) );
    EXPECT_TRUE( Same( Tri( Child( &root.g, 0 ), 0 )->block.vertices[ 0 ].pos, V( 1, 1, 0 ) ) );
    EXPECT_EQ( Child( &root.g, 0 )->dx, 5.0f ) << "offsets stay";

    // A box whose top is y = 1. After the move, the root's triangle is (1, 0, 0), (2, 1, 0), (2,
    // 0, 0).
    bounds_t box = { 0, 0, 0, 9, 1, 9 };
    // Only corners on the box face that (0, 2, 0) points toward are selected: the one at y = 1.
    ASSERT_EQ( TriangleSelectExtremeVertices( &box, Tri( &root.g, 0 ), 0, 0, 0, V( 0, 2, 0 ), &selection ), SUCCESS );
    ASSERT_EQ( selection.nb_elements, 1 ) << "only the corner with y = 1";
    // Over the whole tree, every vertex at y = 1, in the root and in the child, moves up by 2, and
    // those at y = 0 stay.
    ASSERT_EQ( MoveExtremeVerticesTGRecursive( &box, &root.g, 0, 0, 0, V( 0, 2, 0 ), &selection ), SUCCESS );
    EXPECT_EQ( Tri( &root.g, 0 )->block.vertices[ 1 ].pos.y, 3.0f ) << "the element grows 2 units taller";
    EXPECT_EQ( Tri( &root.g, 0 )->block.vertices[ 0 ].pos.y, 0.0f );
    EXPECT_EQ( Tri( Child( &root.g, 0 ), 0 )->block.vertices[ 0 ].pos.y, 3.0f );
    EXPECT_EQ( Tri( Child( &root.g, 0 ), 0 )->block.vertices[ 2 ].pos.y, 0.0f );
    MArrayDestroy( &selection );
}

TEST( ModelGeometry, ABranchIsAPrismWithoutCaps ) {
    OwnedGroup g;
    // Length 2 and diameter 0.5: four sides of two triangles each. Every corner has x and z of
    // ±0.25 and y of 0 or 2, and there are no end caps.
    ASSERT_EQ( AddBranch( &g.g, 2.0f, 0.5f ), SUCCESS );
    ASSERT_EQ( MArraySize( &g.g.children_triangles ), 8 );
    for ( int32_t i = 0; i < 8; i++ ) {
        model_triangle_t *t = Tri( &g.g, i );
        EXPECT_STREQ( MStringText( &MARRAY_AT( &t->texture_filenames, MString, 0 ) ), "data\\images\\bark.bmp" );
        vec3_t centre = { 0, 0, 0 };
        for ( int32_t k = 0; k < 3; k++ ) {
            const vec3_t &p = t->block.vertices[ k ].pos;
            EXPECT_TRUE( std::fabs( p.x ) == 0.25f && std::fabs( p.z ) == 0.25f ) << i;
            EXPECT_TRUE( p.y == 0.0f || p.y == 2.0f ) << i;
            centre.x += p.x;
            centre.z += p.z;
        }
        const vec3_t &n = t->block.vertices[ 0 ].norm;
        // The sum of the three corners lies on the face's side of the axis, so a positive dot
        // product with the normal means the normal points away from the axis.
        EXPECT_GT( n.x * centre.x + n.z * centre.z, 0.0f ) << "normal of triangle " << i << " points outward";
        EXPECT_EQ( n.y, 0.0f );
    }
}

TEST( ModelGeometry, OneLevelTreeIsACentredTrunk ) {
    OwnedModel model;
    ASSERT_EQ( MArrayAppendEmpty( &model.m.model_subtypes ), SUCCESS );
    // A single level with one branch. The trunk is centred on y, so its bounds run -2 to 2: 4
    // long.
    generator_level_t level = { 1, 4 * 2048, 1 * 2048, 0 };
    ASSERT_EQ( MArrayAppend( &model.m.generator_levels, &level ), SUCCESS );
    ASSERT_EQ( ModelGenerateTree( &model.m ), SUCCESS );
    triangle_group_t *root = model.Root();
    EXPECT_STREQ( MStringText( &root->name ), "Tree" );
    EXPECT_EQ( MArraySize( &root->children_groups ), 0 );
    // One trunk of 8 triangles, and no branch group.
    ASSERT_EQ( MArraySize( &root->children_triangles ), 8 );
    bounds_t box = {};
    bool first = true;
    ComputeBoundsTGRecursive( &box, &first, nullptr, root, 0, 0, 0, false );
    EXPECT_EQ( box.min_y, -2.0f );
    EXPECT_EQ( box.max_y, 2.0f );
}

TEST( ModelGeometry, TwoLevelTreeTurnsItsBranchesAroundY ) {
    OwnedModel model;
    ASSERT_EQ( MArrayAppendEmpty( &model.m.model_subtypes ), SUCCESS );
    // The second level gives the 4 branches checked below, at 30 degrees stored as 30 * 2048.
    generator_level_t levels[ 2 ] = { { 1, 4 * 2048, 2048, 0 }, { 4, 2 * 2048, 1024, 30 * 2048 } };
    ASSERT_EQ( MArrayAppendMany( &model.m.generator_levels, levels, 2 ), SUCCESS );
    ASSERT_EQ( ModelGenerateTree( &model.m ), SUCCESS );
    triangle_group_t *root = model.Root();
    ASSERT_EQ( MArraySize( &root->children_groups ), 1 );
    triangle_group_t *all = Child( root, 0 );
    EXPECT_STREQ( MStringText( &all->name ), "All branches" );
    // The trunk runs 0 .. 4 and the branches 4 .. 6 before centring: shift -3.
    EXPECT_EQ( all->dy, 1.0f );
    // The branch group turns under control 0.
    EXPECT_EQ( all->rotation_control_index, 0 );
    ASSERT_EQ( MArraySize( &all->children_groups ), 4 );
    // The branches are spread around y, so their rotation axes step through +z, +x, -z, -x.
    const float axes[ 4 ][ 3 ] = { { 0, 0, 1 }, { 1, 0, 0 }, { 0, 0, -1 }, { -1, 0, 0 } };
    for ( int32_t i = 0; i < 4; i++ ) {
        triangle_group_t *branch = Child( all, i );
        EXPECT_STREQ( MStringText( &branch->name ), "Branch" );
        EXPECT_EQ( branch->rot_angle, 30.0f );
        EXPECT_NEAR( branch->rot_axis_x, axes[ i ][ 0 ], 1e-6 ) << i;
        EXPECT_EQ( branch->rot_axis_y, 0.0f );
        EXPECT_NEAR( branch->rot_axis_z, axes[ i ][ 2 ], 1e-6 ) << i;
        EXPECT_EQ( MArraySize( &branch->children_triangles ), 8 );
    }
    ExpectLinked( root, "generated tree" );
}

TEST( ModelGeometry, TreesAreDeterministic ) {
    Names names;
    OwnedModel a;
    OwnedModel b;
    ASSERT_EQ( LoadPath( names, &a, "data\\models\\tree\\main.json" ), "" );
    ASSERT_EQ( LoadPath( names, &b, "data\\models\\tree\\main.json" ), "" );
    EXPECT_EQ( GeometryBytes( a.Subtype( 0 ) ), GeometryBytes( b.Subtype( 0 ) ) );
    // 1 + 4 + 12 branches, each of 8 triangles.
    EXPECT_EQ( CountTriangles( a.Root() ), 8 * ( 1 + 4 + 12 ) );
    ExpectLinked( a.Root(), "tree" );

    OwnedModel c;
    std::string other = TestReadFile( "data/models/tree/main.json" );
    // The 17 characters "nb_branches" : 4 are replaced by a count of 5.
    other.replace( other.find( "\"nb_branches\" : 4" ), 17, "\"nb_branches\" : 5" );
    ASSERT_EQ( LoadText( names, &c, other ), "" );
    EXPECT_NE( GeometryBytes( c.Subtype( 0 ) ), GeometryBytes( a.Subtype( 0 ) ) ) << "other levels, other tree";
}

TEST( ModelGeometry, StonesAreDeterministicPerSeed ) {
    Names names;
    const std::string text = "{ \"name\": \"stone\", \"matter1\": \"MATTER_ROCK\", \"hit_damage\": 3, "
                             "\"generator_type\": 2, \"nb_subtypes\": 4 }";
    OwnedModel a;
    OwnedModel b;
    ASSERT_EQ( LoadText( names, &a, text ), "" );
    ASSERT_EQ( LoadText( names, &b, text ), "" );
    ASSERT_EQ( MArraySize( &a.m.model_subtypes ), 4 );
    std::vector<std::vector<uint8_t>> seen;
    for ( int32_t i = 0; i < 4; i++ ) {
        // Same text, same seeds: each subtype's bytes match between the two loads, and no two
        // subtypes match each other.
        EXPECT_EQ( GeometryBytes( a.Subtype( i ) ), GeometryBytes( b.Subtype( i ) ) ) << "same seed, same bytes: " << i;
        EXPECT_EQ( a.Subtype( i )->mass1, b.Subtype( i )->mass1 );
        // mass1 must be positive; the test ties this to faces that wind outward.
        EXPECT_GT( a.Subtype( i )->mass1, 0 ) << "a positive volume: faces wind outward";
        EXPECT_EQ( a.Subtype( i )->hit_damage, 3 ) << "properties copied to every subtype";
        // MATTER_ROCK is id 12, as the descriptor lookup shows.
        EXPECT_EQ( a.Subtype( i )->matter1, 12 );
        EXPECT_STREQ( MStringText( &a.Root( i )->name ), "Stone" );
        for ( const std::vector<uint8_t> &earlier : seen ) {
            EXPECT_NE( GeometryBytes( a.Subtype( i ) ), earlier ) << "different seeds differ: " << i;
        }
        seen.push_back( GeometryBytes( a.Subtype( i ) ) );
    }
    EXPECT_NE( a.Subtype( 0 )->mass1, a.Subtype( 1 )->mass1 );
}

TEST( ModelGeometry, StoneZeroStartsFromTheUnchangedXorshiftStartWords ) {
    TestCoreUp();
    xorshift128_t state;
    // Seeding with 0 leaves the four xorshift128 start words as listed, so stone 0 draws from this
    // state.
    RandomStateSeed( state.words, 0u );
    EXPECT_EQ( state.words[ 0 ], 123456789u );
    EXPECT_EQ( state.words[ 1 ], 362436069u );
    EXPECT_EQ( state.words[ 2 ], 521288629u );
    EXPECT_EQ( state.words[ 3 ], 88675123u );
}

// The data tree, worked out by hand: levels of length 3, 1.5 and 0.75 stand
// 5.25 tall before centring (rotations take no part in the bounds), so
// everything moves down by 2.625. The trunk's first quad starts at its top
// left corner (-h, L, h) with h = 0.5 / 2: (-0.25, 3 - 2.625, 0.25). Its mass
// is the file's 400 in fixed point, 400 x 2048.
TEST( ModelGeometry, TheDataTreeHasItsFirstVertexAndMass ) {
    Names names;
    OwnedModel tree;
    ASSERT_EQ( LoadPath( names, &tree, "data\\models\\tree\\main.json" ), "" );
    triangle_group_t *root = tree.Root();
    ASSERT_EQ( MArraySize( &root->children_triangles ), 8 );
    const vec3_t &first = Tri( root, 0 )->block.vertices[ 0 ].pos;
    EXPECT_EQ( first.x, -0.25f );
    EXPECT_EQ( first.y, 0.375f );
    EXPECT_EQ( first.z, 0.25f );
    ASSERT_EQ( MArraySize( &root->children_groups ), 1 );
    // The branch group starts at the trunk's top, 3, less the 2.625 shift.
    EXPECT_EQ( Child( root, 0 )->dy, 0.375f ) << "the branches start at the trunk's top, moved down with it";
    // 400 * 2048 = 819200.
    EXPECT_EQ( tree.Subtype( 0 )->mass1, 819200 );
}

// Stones 0 and 1 of the data stone, worked out apart from the game's code from
// the generator's steps (xorshift128 draws, corner factors, four truncated
// corners, fans, then the cut faces) in single precision; the masses agree
// with a second working, the tetrahedron's volume less its four cut-off
// corners. Stone 1 starts from the seed 602243667, so a changed multiplier
// changes it.
TEST( ModelGeometry, TheDataStonesHaveTheirFirstVertexAndMass ) {
    Names names;
    OwnedModel stone;
    ASSERT_EQ( LoadPath( names, &stone, "data\\models\\stone\\main.json" ), "" );
    ASSERT_EQ( MArraySize( &stone.m.model_subtypes ), 8 );
    struct Case {
        int32_t subtype;
        float x, y, z;
        int32_t mass;
    } cases[] = {
        { 0, -0.3392954468727112f, -0.25318315625190735f, 0.12843316793441772f, 386713 },
        { 1, -0.4145435392856598f, -0.29005563259124756f, 0.10239070653915405f, 723623 },
    };
    for ( const Case &c : cases ) {
        triangle_group_t *root = stone.Root( c.subtype );
        // Exact float equality: values worked out in single precision must match bit for bit.
        ASSERT_EQ( MArraySize( &root->children_triangles ), 20 ) << "all four corners cut: " << c.subtype;
        const vec3_t &first = Tri( root, 0 )->block.vertices[ 0 ].pos;
        EXPECT_EQ( first.x, c.x ) << c.subtype;
        EXPECT_EQ( first.y, c.y ) << c.subtype;
        EXPECT_EQ( first.z, c.z ) << c.subtype;
        EXPECT_EQ( stone.Subtype( c.subtype )->mass1, c.mass ) << c.subtype;
    }
}

TEST( ModelGeometry, ATetrahedronWithEveryCornerCutHasTwentyTriangles ) {
    OwnedGroup g;
    // A regular tetrahedron of edge 1, centred on the origin, with each face wound outward.
    const vec3_t s = V( 0.5f, -0.20412415f, -0.28867513f ), p = V( -0.5f, -0.20412415f, -0.28867513f ),
                 r = V( 0.0f, -0.20412415f, 0.57735026f ), m = V( 0.0f, 0.61237246f, 0.0f );
    ASSERT_EQ( gmVerticesTriangle( &g.g.children_triangles, r, s, p, MODEL_TEXTURE_ROCK ), SUCCESS );
    ASSERT_EQ( gmVerticesTriangle( &g.g.children_triangles, r, m, s, MODEL_TEXTURE_ROCK ), SUCCESS );
    ASSERT_EQ( gmVerticesTriangle( &g.g.children_triangles, s, m, p, MODEL_TEXTURE_ROCK ), SUCCESS );
    ASSERT_EQ( gmVerticesTriangle( &g.g.children_triangles, p, m, r, MODEL_TEXTURE_ROCK ), SUCCESS );
    xorshift128_t state;
    RandomStateSeed( state.words, 7 );
    // Cutting all four corners turns each face into a hexagon, fanned into 4 triangles, and adds
    // one triangle per cut: 4 * 4 + 4 = 20.
    ASSERT_EQ( MeshTruncate( &g.g, &state, 1.0f, 0.4f, 0.7f ), SUCCESS );
    ASSERT_EQ( MArraySize( &g.g.children_triangles ), 20 );
    // A closed mesh: every directed edge has its reverse in another triangle.
    std::map<std::vector<float>, int> edges;
    for ( int32_t i = 0; i < 20; i++ ) {
        model_triangle_t *t = Tri( &g.g, i );
        vec3_t centre = { 0, 0, 0 };
        for ( int32_t k = 0; k < 3; k++ ) {
            const vec3_t &a = t->block.vertices[ k ].pos;
            const vec3_t &b = t->block.vertices[ ( k + 1 ) % 3 ].pos;
            // Edges are keyed by exact coordinates, so a corner shared by two triangles must be
            // bit-identical in both.
            edges[ { a.x, a.y, a.z, b.x, b.y, b.z } ]++;
            centre.x += a.x;
            centre.y += a.y;
            centre.z += a.z;
        }
        const vec3_t &n = t->block.vertices[ 0 ].norm;
        EXPECT_GT( n.x * centre.x + n.y * centre.y + n.z * centre.z, 0.0f ) << "triangle " << i << " faces outward";
        EXPECT_EQ( MArraySize( &t->texture_filenames ), 1 );
    }
    for ( const auto &edge : edges ) {
        std::vector<float> reverse = { edge.first[ 3 ], edge.first[ 4 ], edge.first[ 5 ],
                                       edge.first[ 0 ], edge.first[ 1 ], edge.first[ 2 ] };
        // Each directed edge appears once and its reverse appears too, as in a closed,
        // consistently wound mesh.
        EXPECT_EQ( edge.second, 1 );
        EXPECT_EQ( edges.count( reverse ), 1u ) << "an open edge";
    }
}

TEST( ModelGeometry, CutRingsChainTheirEdges ) {
    // The rules the rows show: the first edge gives two vertices, and an edge touching an end
    // extends the ring there. A closing edge between present vertices adds nothing. An edge from a
    // middle vertex puts the new vertex right after it, and an edge ending inside puts it right
    // before. An edge touching nothing is appended.
    const vec3_t a = V( 1, 0, 0 ), b = V( 2, 0, 0 ), c = V( 3, 0, 0 ), d = V( 4, 0, 0 );
    struct Case {
        std::vector<std::pair<vec3_t, vec3_t>> edges;
        std::vector<vec3_t> ring;
        const char *fault;
    } cases[] = {
        { { { a, b } }, { a, b }, "the first edge" },
        { { { a, b }, { b, c } }, { a, b, c }, "an edge that starts at the end" },
        { { { b, c }, { a, b } }, { a, b, c }, "an edge that ends at the start" },
        { { { a, b }, { b, c }, { c, a } }, { a, b, c }, "the closing edge adds nothing" },
        { { { a, b }, { b, c }, { b, d } }, { a, b, d, c }, "an edge from a middle vertex" },
        { { { a, b }, { b, c }, { d, c } }, { a, b, d, c }, "an edge that ends inside" },
        { { { c, d }, { a, b } }, { c, d, a, b }, "an edge that touches nothing yet" },
    };
    for ( const Case &k : cases ) {
        ngon_t ring;
        // A zeroed ring, with no vertices yet.
        memset( &ring, 0, sizeof( ring ) );
        for ( const auto &e : k.edges ) {
            NgonAppendVertices( &ring, e.first, e.second );
        }
        ASSERT_EQ( ring.nb_vertices, (int32_t)k.ring.size() ) << k.fault;
        for ( size_t i = 0; i < k.ring.size(); i++ ) {
            EXPECT_TRUE( Same( ring.vertices[ i ], k.ring[ i ] ) ) << k.fault << " vertex " << i;
        }
    }
}

TEST( ModelGeometry, ADegenerateTriangleIsABug ) {
    OwnedGroup g;
    // Three equal corners make no triangle: the call stops the program with a message containing
    // "snaps != 3".
    EXPECT_DEATH( gmVerticesTriangle( &g.g.children_triangles, V( 1, 1, 1 ), V( 1, 1, 1 ), V( 1, 1, 1 ), "x" ),
                  "snaps != 3" );
}
