// Binary glTF (GLB) import: a model whose file names a "model_filename" takes
// its geometry from such a file.
//
// The file is read by the glTF library, reduced to a simple scene that holds
// only what the game draws (one triangle mesh per root node, one base-colour
// texture per material, the positions where fruit hangs) and turned into one
// flat group of textured triangles.
//
// Only a narrow profile is accepted; anything outside it is refused with a
// message, never with an assertion:
//   - no cameras, skins or animations; one scene, which is the default one;
//   - only the scene's root nodes count. A root node named "Fruit..." gives a
//     fruit position from its translation (three values); every other one
//     holds a mesh and has no transform and no camera;
//   - one primitive per mesh, triangles (mode 4), no morph targets or weights;
//   - POSITION and NORMAL (VEC3 float), TEXCOORD_0 (VEC2 float) of one count,
//     indices (SCALAR unsigned short), a multiple of 3, each below that count;
//   - accessors not sparse, min and max absent or of three values, inside
//     their buffer views, views inside their buffers (checked in 64 bits);
//   - the material: base colour factor (1, 1, 1, 1), metallic 0, roughness
//     0.5, a base-colour texture on coordinate set 0 with a sampler and an
//     image of 8-bit RGBA, and no other texture;
//   - every buffer and image inside the file itself or in a data URI: a file
//     that names another file is refused before anything else is read.
//
// Coordinates: a glTF position or normal (x, y, z) becomes (-z, y, x) in the
// model; texture coordinates stay as they are.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_model_io.h"
#include "cs_mstring.h"

namespace tinygltf {
class Model;
}

#define GLTF_TEXTURE_SIZE_MAX 8192

// Kinds of accessor that GltfAccessorSimplify checks.
#define GLTF_ACCESSOR_INDICES 1
#define GLTF_ACCESSOR_TEXCOORDS 2
#define GLTF_ACCESSOR_VEC3 3

// A run of elements inside the loaded file's buffer; valid only while
// GltfLoad runs.
struct gltf_accessor_view_t {
    const uint8_t *first_element;
    int32_t byte_stride;  // distance between elements; the element size when the file gives none
    int32_t count;
};

// One mesh of the file.
//
// Serialized form (raw little-endian words, in field order; the addresses mean
// nothing outside the process that wrote them):
//
//   per view (positions, normals, texcoords, indices):
//     uint64  first_element
//     int32   byte_stride
//     int32   count
//   int32   nb_triangles
//   int32   vertex_count
//   int32   texture_index
struct GltfSimpleNode {
    gltf_accessor_view_t positions;
    gltf_accessor_view_t normals;
    gltf_accessor_view_t texcoords;
    gltf_accessor_view_t indices;
    int32_t nb_triangles;
    int32_t vertex_count;
    int32_t texture_index;  // into the scene's textures
};

// One texture per material; plain bytes.
struct gltf_texture_t {
    const uint8_t *pixels;  // RGBA, 8 bits a channel, rows as the file stores them
    int32_t width;
    int32_t height;
    int32_t material_index;
};

struct GltfSimpleScene {
    MArray nodes;            // GltfSimpleNode
    MArray textures;         // gltf_texture_t
    MArray fruit_positions;  // vec3_t
};

extern const ClassMethods gltf_simple_node_class_methods;

int32_t GltfSimpleNodeSerialize( const GltfSimpleNode *node, MArray *bytes );
// Reads the fields back, each only when its bytes remain; short input clears
// *valid.
int32_t GltfSimpleNodeDeserialize( GltfSimpleNode *node, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t GltfSimpleNodeCopy( GltfSimpleNode *target, const GltfSimpleNode *source );
bool GltfSimpleNodeIsEqual( const GltfSimpleNode *a, const GltfSimpleNode *b );
int32_t GltfSimpleNodeMemorySize( const GltfSimpleNode *node );

void GltfSimpleSceneInit( GltfSimpleScene *scene );
// Element types of the three arrays; cannot fail.
int32_t GltfSimpleSceneCreate( GltfSimpleScene *scene );
void GltfSimpleSceneDestroy( GltfSimpleScene *scene );

// Reads the GLB at path into the group (one flat group, triangles named
// "Triangle %d", texture names "<path>:<texture index>"). With a pixel buffer
// of `capacity` bytes the textures are copied into it one after the other and
// the scene's texture records point there afterwards; without one, only the
// geometry counts and no size limit applies. Problems of the file go into the
// optional error text (result 0); the group is left alone when the file is
// refused before conversion.
int32_t GltfLoad( const MString *path, uint8_t *pixels, int64_t capacity, GltfSimpleScene *scene,
                  triangle_group_t *group, MString *error );

// The steps of GltfLoad. Each writes the reason of a refusal into `problem`
// (never NULL) and returns 0; non-zero is an internal failure.
int32_t GltfModelSimplify( const tinygltf::Model *model, GltfSimpleScene *scene, const MString *path,
                           MString *problem );
int32_t GltfAccessorSimplify( const tinygltf::Model *model, int32_t accessor_index, gltf_accessor_view_t *view,
                              int32_t kind, const MString *path, MString *problem );
int32_t GltfTextureSimplify( const tinygltf::Model *model, int32_t material_index, gltf_texture_t *texture,
                             const MString *path, MString *problem );
// The index of the material's texture record, appended when new. 0 or 1.
int32_t GltfSimpleSceneFindOrCreateTexture( GltfSimpleScene *scene, int32_t material_index, int32_t *texture_index );
int32_t GltfSimpleSceneToTriGroup( const GltfSimpleScene *scene, triangle_group_t *group, const MString *path,
                                   MString *error );
// Triangle i of the node, with one texture name. 0 or 1.
int32_t TriangleGltfRead( model_triangle_t *triangle, const GltfSimpleNode *node, int32_t triangle_index,
                          const MString *texture_name );
