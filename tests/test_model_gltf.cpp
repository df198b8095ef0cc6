// Binary glTF import: the accepted profile, the conversion and the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cs_error.h"
#include "cs_model_format_gltf.h"
#include "cs_model_io.h"
#include "test_glb_support.h"
#include "test_support.h"

namespace {

using Text = TestText;

// Owns one GltfSimpleScene per test: Init then Create on construction, Destroy on scope exit. Each
// case gets a fresh record, which GltfLoad fills with its node list and texture list.
struct Scene {
    GltfSimpleScene s;
    Scene() {
        GltfSimpleSceneInit( &s );
        GltfSimpleSceneCreate( &s );
    }
    ~Scene() { GltfSimpleSceneDestroy( &s ); }
};

// Owns the triangle group that GltfLoad writes into. The group starts named "untouched" so a
// refusal can be shown to leave it as it was; an accepted file leaves the name empty.
struct Group {
    triangle_group_t g;
    Group() {
        triangle_group_tInit( &g );
        triangle_group_tCreate( &g );
        MStringCopyChars( &g.name, "untouched" );
    }
    ~Group() { triangle_group_tDestroy( &g ); }
    // Triangle i of the group's own triangles; the tests assert Count before indexing.
    model_triangle_t *Tri( int32_t i ) { return &MARRAY_AT( &g.children_triangles, model_triangle_t, i ); }
    int32_t Count() const { return MArraySize( &g.children_triangles ); }
};

// What one GltfLoad call leaves: its return code, and the error text as a std::string, so it can
// be compared with EXPECT_EQ and shown on failure.
struct Loaded {
    std::string error;
    int32_t result;
};

// Runs GltfLoad on path after TestCoreUp. With the defaults no pixel buffer is passed and the
// capacity is 0; the size-limit cases show that no size limit then applies and the texture
// record's pixels stay null. The tests expect SUCCESS from every load, refused or not: a refusal
// shows only in the error text.
Loaded Load( const std::string &path, Scene *scene, Group *group, uint8_t *pixels = nullptr, int64_t capacity = 0 ) {
    TestCoreUp();
    Text p( path );
    Text error;
    Loaded loaded;
    loaded.result = GltfLoad( &p.s, pixels, capacity, &scene->s, &group->g, &error.s );
    loaded.error = error.str();
    return loaded;
}

// Exact float comparison: the tests expect coordinates to come through unchanged, only reordered
// or negated, so no tolerance is used.
bool Same( const vec3_t &a, float x, float y, float z ) {
    return a.x == x && a.y == y && a.z == z;
}

// First texture name of a triangle. The tests expect the model path, then ':' and the texture's
// index in the scene's list, e.g. path + ":1" for the second material's texture.
std::string TextureName( model_triangle_t *t ) {
    return MStringText( &MARRAY_AT( &t->texture_filenames, MString, 0 ) );
}

}  // namespace

TEST( Gltf, TheScriptsScrollImportsWithItsTrianglesAndTexture ) {
    Scene scene;
    Group group;
    // Backslash path as the game writes it; the expected texture names below start with this same
    // string.
    const std::string path = "data\\models\\scroll\\scroll.glb";
    // Room for exactly one 32x32 RGBA texture: 32 * 32 * 4 = 4096 bytes.
    std::vector<uint8_t> pixels( 32 * 32 * 4 );
    Loaded loaded = Load( path, &scene, &group, pixels.data(), (int64_t)pixels.size() );
    ASSERT_EQ( loaded.result, SUCCESS );
    ASSERT_EQ( loaded.error, "" );
    ASSERT_EQ( group.Count(), 12 ) << "a thin box: six faces of two triangles";
    // A glTF import leaves the group unnamed and without a rotation control.
    EXPECT_TRUE( MStringIsEmpty( &group.g.name ) );
    EXPECT_EQ( group.g.rotation_control_index, -1 );
    for ( int32_t i = 0; i < 12; i++ ) {
        model_triangle_t *t = group.Tri( i );
        // Triangles are named by their position in the group, from "Triangle 0" up.
        EXPECT_EQ( std::string( MStringText( &t->name ) ), "Triangle " + std::to_string( i ) );
        ASSERT_EQ( MArraySize( &t->texture_filenames ), 1 );
        EXPECT_EQ( TextureName( t ), path + ":0" );
        // Imported triangles carry no size controls: both control indices stay -1.
        EXPECT_EQ( t->block.x_size_control_index, -1 );
        EXPECT_EQ( t->block.txt_y_size_control_index, -1 );
    }
    // The script wrote the model's corners in glTF axes; they come back as written.
    // The top face is the fifth: triangles 8 and 9; the bottom 10 and 11.
    model_triangle_t *top = group.Tri( 8 );
    EXPECT_TRUE( Same( top->block.vertices[ 0 ].pos, -0.25f, 0.01f, -0.35f ) );
    EXPECT_TRUE( Same( top->block.vertices[ 1 ].pos, 0.25f, 0.01f, -0.35f ) );
    EXPECT_TRUE( Same( top->block.vertices[ 2 ].pos, 0.25f, 0.01f, 0.35f ) );
    // The top face's normal points up the y axis, and the bottom's (checked on triangle 10) points
    // down it.
    EXPECT_TRUE( Same( top->block.vertices[ 0 ].norm, 0.0f, 1.0f, 0.0f ) );
    EXPECT_EQ( top->block.vertices[ 2 ].txt_x, 1.0f );
    EXPECT_EQ( top->block.vertices[ 2 ].txt_y, 1.0f );
    EXPECT_TRUE( Same( group.Tri( 10 )->block.vertices[ 0 ].norm, 0.0f, -1.0f, 0.0f ) );

    // One material gives one texture record, sized from its image.
    ASSERT_EQ( MArraySize( &scene.s.textures ), 1 );
    const gltf_texture_t *texture = &MARRAY_AT( &scene.s.textures, gltf_texture_t, 0 );
    EXPECT_EQ( texture->width, 32 );
    EXPECT_EQ( texture->height, 32 );
    // The decoded pixels are written into the caller's buffer, and the record keeps a pointer to
    // that buffer.
    EXPECT_EQ( texture->pixels, pixels.data() ) << "the record points into the caller's buffer";
    EXPECT_EQ( std::vector<uint8_t>( pixels.begin(), pixels.begin() + 4 ), std::vector<uint8_t>( { 222, 200, 150, 255 } ) )
        << "plain parchment at (0, 0)";
    // Rows are 32 pixels of 4 bytes, so pixel (x = 3, y = 8) starts at byte (8 * 32 + 3) * 4 =
    // 1036. Its red byte is below 100 and its alpha is fully opaque.
    const uint8_t *ink = pixels.data() + ( 8 * 32 + 3 ) * 4;
    EXPECT_LT( ink[ 0 ], 100 ) << "an ink line at (3, 8)";
    EXPECT_EQ( ink[ 3 ], 255 );
}

TEST( Gltf, AQuadTurnsIntoModelAxes ) {
    Glb glb;
    // One quad (two triangles over four shared vertices) with a 2x2 red material, written out as a
    // GLB file.
    glb.Quad( glb.Material( 2, 2, kRed ) );
    const std::string path = glb.Write();
    Scene scene;
    Group group;
    Loaded loaded = Load( path, &scene, &group );
    ASSERT_EQ( loaded.error, "" );
    ASSERT_EQ( group.Count(), 2 );
    // glTF (1, 2, 3) with normal (0, 0, 1) is (-3, 2, 1) with normal (-1, 0, 0).
    EXPECT_TRUE( Same( group.Tri( 0 )->block.vertices[ 0 ].pos, -3, 2, 1 ) );
    EXPECT_TRUE( Same( group.Tri( 0 )->block.vertices[ 0 ].norm, -1, 0, 0 ) );
    // The mapping is (x, y, z) to (-z, y, x), so this corner is glTF (1, 3, 3).
    EXPECT_TRUE( Same( group.Tri( 1 )->block.vertices[ 2 ].pos, -3, 3, 1 ) ) << "index 3 of the second triangle";
    EXPECT_EQ( group.Tri( 0 )->block.vertices[ 1 ].txt_x, 1.0f );
    EXPECT_EQ( group.Tri( 0 )->block.vertices[ 1 ].txt_y, 1.0f );
    EXPECT_EQ( TextureName( group.Tri( 1 ) ), path + ":0" );
    // The scene keeps a node record per mesh node, with the node's triangle and vertex counts.
    const GltfSimpleNode *node = &MARRAY_AT( &scene.s.nodes, GltfSimpleNode, 0 );
    EXPECT_EQ( node->nb_triangles, 2 );
    EXPECT_EQ( node->vertex_count, 4 );
    // After the load the accessor addresses are cleared, because the file data they pointed into
    // is released. With no pixel buffer given, the texture record's pixels are null as well.
    EXPECT_EQ( node->positions.first_element, nullptr ) << "no pointer into freed data survives the load";
    EXPECT_EQ( MARRAY_AT( &scene.s.textures, gltf_texture_t, 0 ).pixels, nullptr );
}

TEST( Gltf, FruitNodesGiveFruitPositionsOnly ) {
    Glb glb;
    glb.Quad( glb.Material( 2, 2, kRed ) );
    // A fruit node adds no triangles. Only its translation (1, 2, 3) is kept; it is turned like a
    // vertex into (-3, 2, 1) and stored in fruit_positions.
    glb.Fruit( "Fruit.001", 1, 2, 3 );
    Scene scene;
    Group group;
    ASSERT_EQ( Load( glb.Write(), &scene, &group ).error, "" );
    EXPECT_EQ( group.Count(), 2 );
    ASSERT_EQ( MArraySize( &group.g.fruit_positions ), 1 );
    EXPECT_TRUE( Same( MARRAY_AT( &group.g.fruit_positions, vec3_t, 0 ), -3, 2, 1 ) );
}

TEST( Gltf, NodesShareTheTextureOfTheirMaterial ) {
    Glb glb;
    // Two materials, so two textures; three nodes use them, and two of the nodes share red.
    int red = glb.Material( 2, 2, kRed );
    int green = glb.Material( 2, 2, kGreen );
    glb.Quad( red, "a" );
    glb.Quad( red, "b" );
    glb.Quad( green, "c" );
    const std::string path = glb.Write();
    Scene scene;
    Group group;
    // Each 2x2 RGBA texture takes 16 bytes, so 64 bytes hold both with room to spare.
    std::vector<uint8_t> pixels( 64 );
    ASSERT_EQ( Load( path, &scene, &group, pixels.data(), 64 ).error, "" );
    ASSERT_EQ( group.Count(), 6 );
    // Triangles 0-1 come from quad a, 2-3 from b and 4-5 from c. Quads a and b both name texture 0
    // and c names texture 1, so textures follow materials, not nodes.
    EXPECT_EQ( TextureName( group.Tri( 0 ) ), path + ":0" );
    EXPECT_EQ( TextureName( group.Tri( 3 ) ), path + ":0" );
    EXPECT_EQ( TextureName( group.Tri( 5 ) ), path + ":1" );
    ASSERT_EQ( MArraySize( &scene.s.textures ), 2 );
    // Textures are packed back to back. Red starts at byte 0 with its red channel 0xFF; green
    // starts at byte 16, so its green channel is byte 17.
    EXPECT_EQ( pixels[ 0 ], 0xFF ) << "red first";
    EXPECT_EQ( pixels[ 16 + 1 ], 0xFF ) << "then green, right after";
}

TEST( Gltf, TexturesMustFitThePixelBuffer ) {
    // One row per buffer setting: texture sizes, capacity in bytes, whether a buffer is passed at
    // all, the message expected after the file prefix (empty for acceptance), and a label.
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> sizes;
        int64_t capacity;
        bool with_buffer;
        std::string error;
        const char *fault;
    } cases[] = {
        { { { 8, 8 } }, 256, true, "", "a texture that fills the buffer exactly" },
        { { { 8, 8 } }, 255, true, "the texture is too large (8x8)", "a texture larger than the buffer" },
        { { { 8, 8 }, { 8, 8 } }, 300, true, "the total size of textures is too large: 512", "two that do not fit" },
        { { { 9000, 10 } }, 1 << 22, true, "the texture is too large (9000x10)", "wider than 8192" },
        { { { 9000, 10 } }, 0, false, "", "without a buffer no size limit applies" },
    };
    // An 8x8 RGBA texture needs 8 * 8 * 4 = 256 bytes, so 256 fits and 255 does not. Two of them
    // need 512, over 300, so the second is refused on the running total. A 9000x10 texture needs
    // 360000 bytes, far below 1 << 22 = 4194304, and is refused for its width alone.
    for ( const Case &c : cases ) {
        Glb glb;
        for ( const auto &size : c.sizes ) {
            glb.Quad( glb.Material( size.first, size.second, kRed ) );
        }
        const std::string path = glb.Write();
        Scene scene;
        Group group;
        // Without a buffer the vector stays empty and null is passed, with capacity 0.
        std::vector<uint8_t> pixels( c.with_buffer ? (size_t)c.capacity : 0 );
        Loaded loaded = Load( path, &scene, &group, c.with_buffer ? pixels.data() : nullptr, c.capacity );
        // Even a texture that does not fit returns SUCCESS. The refusal is only in the message,
        // which is prefixed by "Error while loading '<path>': ".
        ASSERT_EQ( loaded.result, SUCCESS ) << c.fault;
        EXPECT_EQ( loaded.error, c.error.empty() ? "" : "Error while loading '" + path + "': " + c.error ) << c.fault;
    }
}

TEST( Gltf, ABufferInADataUriIsPartOfTheFile ) {
    Glb glb;
    glb.Quad( glb.Material( 2, 2, kRed ) );
    // The binary buffer is stored in the JSON as a data URI rather than in the GLB's binary chunk.
    // That still counts as part of the file, not as a reference to another one.
    glb.data_uri = true;
    Scene scene;
    Group group;
    EXPECT_EQ( Load( glb.Write(), &scene, &group ).error, "" );
    EXPECT_EQ( group.Count(), 2 );
}

TEST( Gltf, FilesOutsideTheProfileAreRefused ) {
    // 2^62 lies far past any buffer these files hold, yet still fits in a signed 64-bit value.
    static const uint64_t huge = (uint64_t)1 << 62;
    // Each row edits the baseline one-quad file through change and gives the message expected
    // after the file prefix. An empty message marks the unchanged reference file.
    struct Case {
        std::function<void( Glb * )> change;
        std::string error;
        const char *fault;
    } cases[] = {
        { []( Glb * ) {}, "", "an accepted file, for reference" },
        { []( Glb *g ) { g->doc[ "cameras" ] = { { { "type", "perspective" }, { "perspective", { { "yfov", 1.0 }, { "znear", 0.1 } } } } }; },
          "cameras, skins and animations are not supported", "a camera" },
        { []( Glb *g ) { g->doc[ "scenes" ].push_back( { { "nodes", nlohmann::json::array() } } ); },
          "the file must hold exactly one scene, the default one", "two scenes" },
        { []( Glb *g ) { g->doc[ "scene" ] = 1; g->doc[ "scenes" ].push_back( { { "nodes", nlohmann::json::array() } } ); },
          "the file must hold exactly one scene, the default one", "another default scene" },
        { []( Glb *g ) { g->doc[ "nodes" ][ 0 ][ "translation" ] = { 1.0, 0.0, 0.0 }; },
          "node 0 has a transform or a camera", "a moved mesh node" },
        { []( Glb *g ) { g->Fruit( "Fruit", 0, 0, 0 ); g->doc[ "nodes" ][ 1 ].erase( "translation" ); },
          "fruit node 1 has no translation of three values", "a fruit without its place" },
        { []( Glb *g ) { g->doc[ "scenes" ][ 0 ][ "nodes" ].push_back( 7 ); }, "root node 7 does not exist", "a root that does not exist" },
        { []( Glb *g ) { g->doc[ "meshes" ][ 0 ][ "primitives" ][ 0 ][ "mode" ] = 1; },
          "the primitive of mesh 0 must be a triangle list without morph targets", "lines" },
        { []( Glb *g ) { g->doc[ "meshes" ][ 0 ][ "primitives" ][ 0 ][ "attributes" ].erase( "NORMAL" ); },
          "a mesh lacks an attribute or its indices (accessor -1)", "no normals" },
        { []( Glb *g ) { g->doc[ "meshes" ][ 0 ][ "primitives" ][ 0 ][ "material" ] = 5; }, "a primitive has no valid material (5)", "a material that does not exist" },
        { []( Glb *g ) { g->doc[ "materials" ][ 0 ][ "pbrMetallicRoughness" ][ "metallicFactor" ] = 1.0; },
          "material 0: the metallic factor must be 0 and the roughness factor 0.5", "a metallic material" },
        { []( Glb *g ) { g->doc[ "materials" ][ 0 ][ "normalTexture" ] = { { "index", 0 } }; },
          "material 0 has an emissive, occlusion or normal texture", "a normal map" },
        { []( Glb *g ) { g->doc[ "materials" ][ 0 ][ "pbrMetallicRoughness" ][ "baseColorFactor" ] = { 1.0, 0.5, 1.0, 1.0 }; },
          "material 0: the base colour factor must be (1, 1, 1, 1)", "a tinted material" },
        { []( Glb *g ) { g->doc[ "accessors" ][ 0 ][ "min" ] = { 1.0, 2.0 }; g->doc[ "accessors" ][ 0 ][ "max" ] = { 2.0, 3.0 }; },
          "accessor 0 has invalid minimum and maximum values", "bounds of two values" },
        { []( Glb *g ) { g->doc[ "accessors" ][ 2 ][ "type" ] = "VEC3"; }, "accessor 2 has the wrong element type", "texture coordinates of the wrong type" },
        { []( Glb *g ) { g->doc[ "accessors" ][ 0 ][ "byteOffset" ] = huge; }, "accessor 0 lies outside its buffer view", "an accessor far beyond its view" },
        { []( Glb *g ) { g->doc[ "accessors" ][ 0 ][ "count" ] = huge; }, "accessor 0 has an invalid count", "an accessor with an absurd count" },
        { []( Glb *g ) { g->ViewOf( 0 )[ "byteLength" ] = huge; }, "buffer view 1 lies outside its buffer", "a view longer than its buffer" },
        { []( Glb *g ) { g->ViewOf( 0 )[ "byteOffset" ] = huge; }, "buffer view 1 lies outside its buffer", "a view far beyond its buffer" },
        { []( Glb *g ) { g->ViewOf( 0 )[ "byteStride" ] = 4; }, "buffer view 1 has an invalid stride", "a stride shorter than an element" },
        { []( Glb *g ) { uint16_t bad = 9; memcpy( g->DataOf( 3 ), &bad, 2 ); },
          "mesh 0: index 0 is beyond the vertices", "an index beyond the vertices" },
        { []( Glb *g ) { float nan = std::numeric_limits<float>::quiet_NaN(); memcpy( g->DataOf( 0 ) + 4, &nan, 4 ); },
          "mesh 0 holds a value that is not a finite number", "a NaN position" },
        { []( Glb *g ) { g->doc[ "scenes" ][ 0 ][ "nodes" ] = nlohmann::json::array(); }, "the file has no textured mesh",
          "no mesh node" },
    };
    // Every case starts from the same file: one quad with a 2x2 red material. The row's change
    // then edits its JSON or its bytes before the file is written.
    for ( const Case &c : cases ) {
        Glb glb;
        glb.Quad( glb.Material( 2, 2, kRed ) );
        // Worked values in the rows: the index 9 copied into DataOf(3) is past the quad's four
        // vertices, and the NaN lands on the second float at DataOf(0). The view reached through
        // ViewOf(0) is the one reported as buffer view 1. A missing NORMAL is reported as accessor
        // -1.
        c.change( &glb );
        const std::string path = glb.Write();
        Scene scene;
        Group group;
        Loaded loaded = Load( path, &scene, &group );
        // Refusals come back as a message, with SUCCESS as the return code.
        ASSERT_EQ( loaded.result, SUCCESS ) << c.fault;
        // The reference row proves the baseline loads, so each other row's message comes from its
        // own edit.
        if ( c.error.empty() ) {
            EXPECT_EQ( loaded.error, "" ) << c.fault;
            EXPECT_EQ( group.Count(), 2 ) << c.fault;
            continue;
        }
        EXPECT_EQ( loaded.error, "Error while loading '" + path + "': " + c.error ) << c.fault;
        // A refused file leaves both the triangle list and the group's name as they were before
        // the call.
        EXPECT_EQ( group.Count(), 0 ) << c.fault << ": a refused file produces no group";
        EXPECT_STREQ( MStringText( &group.g.name ), "untouched" ) << c.fault;
    }
}

TEST( Gltf, AFileThatNamesAnotherFileIsRefused ) {
    struct Case {
        // image chooses which object names an outside file: the image through its uri, or a second
        // buffer that the view is moved onto.
        bool image;
        const char *fault;
    } cases[] = { { false, "a buffer in a file of its own" }, { true, "an image in a file of its own" } };
    for ( const Case &c : cases ) {
        Glb glb;
        glb.Quad( glb.Material( 2, 2, kRed ) );
        if ( c.image ) {
            glb.doc[ "images" ][ 0 ].erase( "bufferView" );
            glb.doc[ "images" ][ 0 ][ "uri" ] = "other.png";
        } else {
            // A 64-byte buffer stored in other.bin; the view is moved to it at offset 0, so
            // reading the view would need that file.
            glb.extra_buffers.push_back( { { "byteLength", 64 }, { "uri", "other.bin" } } );
            glb.ViewOf( 0 )[ "buffer" ] = 1;
            glb.ViewOf( 0 )[ "byteOffset" ] = 0;
        }
        const std::string path = glb.Write();
        // The folder of the written GLB, everything before its last '/'; the named files are
        // created beside it.
        const std::string folder = path.substr( 0, path.rfind( '/' ) );
        // The named files exist and could be read.
        std::ofstream( folder + "/other.bin", std::ios::binary ) << std::string( 64, '\0' );
        std::ofstream( folder + "/other.png", std::ios::binary ) << std::string( 64, '\0' );
        Scene scene;
        Group group;
        Loaded loaded = Load( path, &scene, &group );
        ASSERT_EQ( loaded.result, SUCCESS ) << c.fault;
        const std::string expected = "Error while loading '" + path + "': the file refers to another file ('";
        // Only the start is compared, since the rest of the message quotes the referenced name.
        EXPECT_EQ( loaded.error.substr( 0, expected.size() ), expected ) << c.fault << ": " << loaded.error;
        EXPECT_EQ( group.Count(), 0 ) << c.fault;
    }
}

TEST( Gltf, FilesTheLibraryCannotReadAreRefused ) {
    struct Case {
        std::string content;
        const char *fault;
    } cases[] = {
        { "{ \"asset\": { \"version\": \"2.0\" } }", "a text file" },
        { std::string( "glTF\x02\0\0\0\xff\xff\xff\x7f", 12 ), "a header that claims more than the file holds" },
        { "", "an empty file" },
    };
    // Each content overwrites the same broken.glb. The library's own parse errors carry the prefix
    // "GLTF loading error: " (exactly 20 characters), not the profile's "Error while loading"
    // prefix.
    for ( const Case &c : cases ) {
        std::string path = TestTempDir() + "/broken.glb";
        std::ofstream( path, std::ios::binary ) << c.content;
        Scene scene;
        Group group;
        Loaded loaded = Load( path, &scene, &group );
        ASSERT_EQ( loaded.result, SUCCESS ) << c.fault;
        EXPECT_EQ( loaded.error.substr( 0, 20 ), "GLTF loading error: " ) << c.fault;
        EXPECT_EQ( group.Count(), 0 ) << c.fault;
    }
    Scene scene;
    Group group;
    // A path that does not exist fails in the library's reader with the same prefix.
    Loaded loaded = Load( TestTempDir() + "/absent.glb", &scene, &group );
    EXPECT_EQ( loaded.error.substr( 0, 20 ), "GLTF loading error: " ) << "a missing file";

    // A pipe where the file should be: refused at once, not waited on.
    const std::string pipe_path = TestTempDir() + "/pipe.glb";
    // Opening a FIFO for reading blocks until some process opens it for writing, and none does
    // here. A loader that tried to read it would hang this test.
    ASSERT_EQ( mkfifo( pipe_path.c_str(), 0644 ), 0 );
    // The scene and group from the missing-file check are reused; neither was filled.
    loaded = Load( pipe_path, &scene, &group );
    EXPECT_EQ( loaded.error.substr( 0, 20 ), "GLTF loading error: " ) << "a pipe";
    EXPECT_EQ( group.Count(), 0 ) << "a pipe";
}

// The library hands an image's buffer view to the decoder without checking
// it against its buffer; the decoder then read past the buffer.
TEST( Gltf, AnImageViewOutsideItsBufferIsRefused ) {
    struct Case {
        int64_t from_end;  // the image view's start, counted from the buffer's end
        // The byte length given to the image's view.
        size_t length;
        const char *fault;
    } cases[] = {
        { 0, 67, "a view that starts at the end of its buffer" },
        { 200, 67, "a view far beyond its buffer" },
        { -60, 1000, "a view longer than what is left of its buffer" },
    };
    // The three rows place the view at the padded end with no byte inside, 200 bytes past that
    // end, and 60 bytes before it but 1000 long, which is 940 bytes past.
    for ( const Case &c : cases ) {
        Glb glb;
        glb.Quad( glb.Material( 2, 2, kRed ) );
        // The quad's data follows the image, so the buffer's length is known
        // only once the whole file is laid out: aim from its padded end.
        size_t end = glb.bin.size();
        // GLB pads the binary chunk to a multiple of 4 bytes, so the buffer ends at the next
        // multiple: a bin of 1234 bytes gives a buffer of 1236.
        while ( end % 4 != 0 ) {
            end++;
        }
        // The image's view is found through the image record rather than assumed to sit at a fixed
        // index.
        nlohmann::json &view = glb.doc[ "bufferViews" ][ glb.doc[ "images" ][ 0 ][ "bufferView" ].get<int>() ];
        view[ "byteOffset" ] = (int64_t)end + c.from_end;
        view[ "byteLength" ] = c.length;
        Scene scene;
        Group group;
        Loaded loaded = Load( glb.Write(), &scene, &group );
        ASSERT_EQ( loaded.result, SUCCESS ) << c.fault;
        // This refusal comes from the library layer, so it carries the "GLTF loading error: "
        // prefix and names image 0.
        EXPECT_EQ( loaded.error, "GLTF loading error: image[0] buffer view outside its buffer" ) << c.fault;
        EXPECT_EQ( group.Count(), 0 ) << c.fault;
    }
    // Stored inputs under "gltf": each must load with SUCCESS and a non-empty message, whatever
    // that message says.
    for ( const auto &[ name, bytes ] : FuzzRegressionInputs( "gltf" ) ) {
        std::string path = TestTempDir() + "/regression.glb";
        std::ofstream( path, std::ios::binary ).write( (const char *)bytes.data(), (std::streamsize)bytes.size() );
        Scene scene;
        Group group;
        Loaded loaded = Load( path, &scene, &group );
        ASSERT_EQ( loaded.result, SUCCESS ) << name;
        EXPECT_NE( loaded.error, "" ) << name;
    }
}

// The PNG decoder grew its buffer to a data chunk's declared length before
// reading it: a 1.7 kB file claiming a 2 GiB chunk took ten seconds.
TEST( Gltf, APngChunkPastTheImagesEndIsRefusedBeforeDecoding ) {
    struct Case {
        int64_t extra;  // declared length minus the bytes the chunk really has up to the image's end
        const char *error;
        const char *fault;
    } cases[] = {
        { 0, "", "an untouched image is decoded" },
        { 1, "GLTF loading error: image[0] PNG chunk past the image's end", "one byte past the end" },
        { 0x7FFF0000, "GLTF loading error: image[0] PNG chunk past the image's end", "a claim of 2 GiB" },
    };
    for ( const Case &c : cases ) {
        Glb glb;
        glb.Quad( glb.Material( 2, 2, kRed ) );
        // The image's view gives the first byte and the length of the PNG inside bin.
        const int view = glb.doc[ "images" ][ 0 ][ "bufferView" ].get<int>();
        const size_t start = glb.doc[ "bufferViews" ][ view ][ "byteOffset" ].get<size_t>();
        const size_t length = glb.doc[ "bufferViews" ][ view ][ "byteLength" ].get<size_t>();
        const uint8_t kIdat[ 4 ] = { 'I', 'D', 'A', 'T' };
        // A PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC.
        // Searching the image for the type "IDAT" finds the data chunk.
        auto type = std::search( glb.bin.begin() + (ptrdiff_t)start, glb.bin.begin() + (ptrdiff_t)( start + length ),
                                 kIdat, kIdat + 4 );
        ASSERT_NE( type, glb.bin.begin() + (ptrdiff_t)( start + length ) );
        // at is the chunk's length field, 4 bytes before its type.
        const size_t at = (size_t)( type - glb.bin.begin() ) - 4;
        // The declared length, read big-endian.
        const uint64_t declared = ( (uint64_t)glb.bin[ at ] << 24 ) | ( (uint64_t)glb.bin[ at + 1 ] << 16 ) |
                                  ( (uint64_t)glb.bin[ at + 2 ] << 8 ) | glb.bin[ at + 3 ];
        if ( c.extra != 0 ) {
            // Whatever follows the data chunk (its check word, the end chunk)
            // counts as its data: the claim reaches past the last byte.
            const uint64_t room = start + length - at - 12;
            const uint64_t claim = room + (uint64_t)c.extra;
            // The claim must exceed the true length, so the edit really enlarges the chunk.
            ASSERT_GT( claim, declared );
            for ( int i = 0; i < 4; i++ ) {
                // Store the claim big-endian, highest byte first: i = 0 takes bits 24 to 31.
                glb.bin[ at + (size_t)i ] = (uint8_t)( claim >> ( 24 - 8 * i ) );
            }
        }
        Scene scene;
        Group group;
        Loaded loaded = Load( glb.Write(), &scene, &group );
        ASSERT_EQ( loaded.result, SUCCESS ) << c.fault;
        EXPECT_EQ( loaded.error, c.error ) << c.fault;
        // Only the untouched image loads, giving the quad's 2 triangles.
        EXPECT_EQ( group.Count(), c.extra == 0 ? 2 : 0 ) << c.fault;
    }
}

// The library's own file reader took a folder's size for a file's and tried
// to allocate 2^63 bytes.
TEST( Gltf, AFolderIsRefusedWithoutAllocatingItsClaimedSize ) {
    // TestTempDir names a folder, not a file; the loader must refuse it with the reader's own
    // message.
    const std::string folder = TestTempDir();
    Scene scene;
    Group group;
    Loaded loaded = Load( folder, &scene, &group );
    ASSERT_EQ( loaded.result, SUCCESS );
    // The library prefix, then the reader's wording, which names the folder twice.
    EXPECT_EQ( loaded.error, "GLTF loading error: Failed to read file: " + folder +
                                 ": Error while opening for reading the existing file '" + folder + "'." );
    EXPECT_EQ( group.Count(), 0 );
}

TEST( Gltf, SimpleNodesSerializeTheirWords ) {
    TestCoreUp();
    GltfSimpleNode node;
    // Zeroed so every field not set below has a known value for the comparison after the round
    // trip.
    memset( &node, 0, sizeof( node ) );
    // The accessors point into this static array. Only their addresses travel through
    // serialization, not the bytes behind them, as the byte count below shows.
    static const uint8_t data[ 4 ] = {};
    // Each accessor holds an address, a stride and a count. Positions and normals have 12-byte
    // strides (three floats), texture coordinates 8 (two floats) and indices 2, with 6 indices for
    // 2 triangles over 4 vertices.
    node.positions = { data, 12, 4 };
    node.normals = { data + 1, 12, 4 };
    node.texcoords = { data + 2, 8, 4 };
    node.indices = { data + 3, 2, 6 };
    node.nb_triangles = 2;
    node.vertex_count = 4;
    node.texture_index = 1;
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( GltfSimpleNodeSerialize( &node, &bytes ), SUCCESS );
    // 76 bytes: four accessors of 16 bytes each, with the 8-byte address first, then 12 bytes of
    // 32-bit words for the counts and the texture index.
    ASSERT_EQ( bytes.nb_elements, 4 * 16 + 12 );
    EXPECT_EQ( MARRAY_AT( &bytes, uint8_t, 8 ), 12 ) << "the stride follows the address";
    GltfSimpleNode back;
    memset( &back, 0, sizeof( back ) );
    int32_t cursor = 0;
    bool valid = true;
    // Reading starts at cursor 0 and must stop exactly at the last byte.
    ASSERT_EQ( GltfSimpleNodeDeserialize( &back, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( cursor, bytes.nb_elements );
    EXPECT_TRUE( GltfSimpleNodeIsEqual( &back, &node ) );
    // The node owns no memory beyond itself, so its size is sizeof(GltfSimpleNode).
    EXPECT_EQ( GltfSimpleNodeMemorySize( &node ), (int32_t)sizeof( GltfSimpleNode ) );

    // Dropping 3 bytes leaves the last 32-bit word incomplete. The read marks the input invalid,
    // keeps what it already read (vertex_count 4) and leaves texture_index at its zeroed value.
    bytes.nb_elements -= 3;
    cursor = 0;
    valid = true;
    memset( &back, 0, sizeof( back ) );
    ASSERT_EQ( GltfSimpleNodeDeserialize( &back, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_FALSE( valid ) << "short input";
    EXPECT_EQ( back.vertex_count, 4 ) << "what was there is read";
    EXPECT_EQ( back.texture_index, 0 );
    MArrayDestroy( &bytes );
}

TEST( Gltf, AModelFileTakesItsGeometryFromTheGlb ) {
    TestCoreUp();
    Glb glb;
    glb.Quad( glb.Material( 2, 2, kRed ) );
    // A fruit node as well, to check that fruit positions reach the model through the model
    // loader.
    glb.Fruit( "Fruit.002", 0, 1, 0 );
    const std::string glb_path = glb.Write();
    // The name tables the model loader needs.
    ModelIO mio;
    ModelIOInit( &mio );
    ASSERT_EQ( ModelIOCreate( &mio ), SUCCESS );
    struct Case {
        std::string model_filename;
        std::string error_start;
        int32_t triangles;
        const char *fault;
    } cases[] = {
        { glb_path, "", 2, "a GLB model" },
        { glb_path + ".missing", "GLTF loading error: ", 0, "a GLB that is not there" },
    };
    // Each case writes a model file whose model_filename names the GLB, or a path beside it that
    // does not exist.
    for ( const Case &c : cases ) {
        std::string path = TestTempDir() + "/main.json";
        // The path is pasted into the JSON text as it stands, without escaping.
        std::ofstream( path ) << "{ \"name\": \"crate\", \"model_filename\": \"" + c.model_filename + "\" }";
        Model model;
        ModelInit( &model );
        ModelCreate( &model );
        Text p( path );
        Text error;
        // The model loader also returns SUCCESS when the GLB fails, and passes on the library's
        // message.
        ASSERT_EQ( ModelLoad( &mio, &model, &p.s, &error.s ), SUCCESS );
        EXPECT_EQ( error.str().substr( 0, c.error_start.size() ), c.error_start ) << c.fault;
        EXPECT_EQ( c.error_start.empty(), error.str().empty() ) << c.fault << ": " << error.str();
        // Even a failed GLB leaves one subtype with its model_filename kept; only the triangle
        // list is empty.
        ASSERT_EQ( MArraySize( &model.model_subtypes ), 1 );
        model_subtype_t *subtype = &MARRAY_AT( &model.model_subtypes, model_subtype_t, 0 );
        EXPECT_EQ( MArraySize( &subtype->root_group.children_triangles ), c.triangles ) << c.fault;
        EXPECT_EQ( MStringText( &subtype->model_filename ), c.model_filename );
        if ( c.triangles > 0 ) {
            EXPECT_EQ( MArraySize( &subtype->root_group.fruit_positions ), 1 );
        }
        ModelDestroy( &model );
    }
    ModelIODestroy( &mio );
}
