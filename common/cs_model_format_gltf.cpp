// Binary glTF import through the glTF library.
#include "cs_model_format_gltf.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_mfile.h"
#include "sys_file.h"

// The library, its image decoder and its JSON reader are compiled here and
// nowhere else. Model textures come as PNG or JPEG; the decoder's other
// formats stay out of reach of the files we read, and an image that claims
// absurd dimensions is refused before its pixels are allocated (the client
// takes nothing above 8192 anyway).
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_MAX_DIMENSIONS 16384
#include <tiny_gltf.h>

static const error_module_t error_module[] = { "common\\cs_model_format_gltf.cpp" };

// The largest GLB read: far above any model of the game, far below memory.
#define GLTF_FILE_SIZE_MAX ( 256 * 1024 * 1024 )

// Library messages end up in one formatted line; longer ones are cut.
#define GLTF_LIBRARY_TEXT_MAX 1000

// ============================================================================
// Simple nodes
// ============================================================================

int32_t GltfSimpleNodeSerialize( const GltfSimpleNode *node, MArray *bytes ) {
    // Each view is written as an 8-byte address, then a 4-byte stride and a 4-byte count. The
    // three 4-byte counters follow, so a node takes 4 x 16 + 12 = 76 little-endian bytes. The
    // address is written raw, so it means something only inside the running process.
    const gltf_accessor_view_t *views[ 4 ] = { &node->positions, &node->normals, &node->texcoords, &node->indices };
    int32_t result = SUCCESS;
    // The loop stops at the first append that fails, and that failure falls through to the common
    // error return.
    for ( int32_t i = 0; i < 4 && result == SUCCESS; i++ ) {
        result = MArrayUint8AppendLE( bytes, (uint64_t)(uintptr_t)views[ i ]->first_element, 8 );
        if ( result == SUCCESS ) {
            result = MArrayUint8AppendLE( bytes, (uint32_t)views[ i ]->byte_stride, 4 );
        }
        if ( result == SUCCESS ) {
            result = MArrayUint8AppendLE( bytes, (uint32_t)views[ i ]->count, 4 );
        }
    }
    const int32_t tail[ 3 ] = { node->nb_triangles, node->vertex_count, node->texture_index };
    for ( int32_t i = 0; i < 3 && result == SUCCESS; i++ ) {
        result = MArrayUint8AppendLE( bytes, (uint32_t)tail[ i ], 4 );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GltfSimpleNodeDeserialize( GltfSimpleNode *node, const MArray *bytes, int32_t *cursor, bool *valid ) {
    gltf_accessor_view_t *views[ 4 ] = { &node->positions, &node->normals, &node->texcoords, &node->indices };
    uint64_t value = 0;
    // Fields are read in the serializer's order. Each field is assigned only when its read reports
    // success, so a short input sets the leading fields and leaves the rest as they were. *valid
    // reports the shortfall, and the function still returns SUCCESS.
    for ( int32_t i = 0; i < 4; i++ ) {
        if ( MArrayUint8ReadLE( bytes, cursor, valid, 8, &value ) ) {
            views[ i ]->first_element = (const uint8_t *)(uintptr_t)value;
        }
        if ( MArrayUint8ReadLE( bytes, cursor, valid, 4, &value ) ) {
            views[ i ]->byte_stride = (int32_t)(uint32_t)value;
        }
        if ( MArrayUint8ReadLE( bytes, cursor, valid, 4, &value ) ) {
            views[ i ]->count = (int32_t)(uint32_t)value;
        }
    }
    int32_t *tail[ 3 ] = { &node->nb_triangles, &node->vertex_count, &node->texture_index };
    for ( int32_t i = 0; i < 3; i++ ) {
        if ( MArrayUint8ReadLE( bytes, cursor, valid, 4, &value ) ) {
            *tail[ i ] = (int32_t)(uint32_t)value;
        }
    }
    return SUCCESS;
}

int32_t GltfSimpleNodeCopy( GltfSimpleNode *target, const GltfSimpleNode *source ) {
    // The views are copied by value, so both nodes point at the same vertex bytes.
    target->positions = source->positions;
    target->normals = source->normals;
    target->texcoords = source->texcoords;
    target->indices = source->indices;
    target->nb_triangles = source->nb_triangles;
    target->vertex_count = source->vertex_count;
    target->texture_index = source->texture_index;
    return SUCCESS;
}

static bool GltfViewIsEqual( const gltf_accessor_view_t *a, const gltf_accessor_view_t *b ) {
    // Views are compared by address, stride and count, not by the bytes they point at.
    return a->first_element == b->first_element && a->byte_stride == b->byte_stride && a->count == b->count;
}

bool GltfSimpleNodeIsEqual( const GltfSimpleNode *a, const GltfSimpleNode *b ) {
    return GltfViewIsEqual( &a->positions, &b->positions ) && GltfViewIsEqual( &a->normals, &b->normals ) &&
           GltfViewIsEqual( &a->texcoords, &b->texcoords ) && GltfViewIsEqual( &a->indices, &b->indices ) &&
           a->nb_triangles == b->nb_triangles && a->vertex_count == b->vertex_count &&
           a->texture_index == b->texture_index;
}

int32_t GltfSimpleNodeMemorySize( const GltfSimpleNode *node ) {
    // A node holds only views and integers, so its size is the struct's own size.
    return (int32_t)sizeof( *node );
}

static void GltfSimpleNodeDump( const GltfSimpleNode *node, int32_t indentation, FILE *file ) {
}

// The initializer, constructor and destructor slots take the generic entries, because a node holds
// no memory of its own. The remaining slots are filled by name.
const ClassMethods gltf_simple_node_class_methods = {
    ClassMethodNoOp,
    ClassMethodSucceed,
    ClassMethodNoOp,
    CLASS_METHOD( serializer, GltfSimpleNodeSerialize ),
    CLASS_METHOD( deserializer, GltfSimpleNodeDeserialize ),
    CLASS_METHOD( copy_operator, GltfSimpleNodeCopy ),
    CLASS_METHOD( dumper, GltfSimpleNodeDump ),
    CLASS_METHOD( comparator, GltfSimpleNodeIsEqual ),
    CLASS_METHOD( memory_size, GltfSimpleNodeMemorySize ),
};

// ============================================================================
// Simple scenes
// ============================================================================

void GltfSimpleSceneInit( GltfSimpleScene *scene ) {
    // Leaves the arrays empty without setting their element sizes. GltfSimpleSceneCreate must
    // follow before the scene is used.
    MArrayInit( &scene->nodes );
    MArrayInit( &scene->textures );
    MArrayInit( &scene->fruit_positions );
}

int32_t GltfSimpleSceneCreate( GltfSimpleScene *scene ) {
    // Nodes carry their class methods so the array can copy, compare and serialize them. Textures
    // and fruit positions are plain bytes.
    MArrayCreate( &scene->nodes, sizeof( GltfSimpleNode ), &gltf_simple_node_class_methods );
    MArrayCreate( &scene->textures, sizeof( gltf_texture_t ), NULL );
    MArrayCreate( &scene->fruit_positions, sizeof( vec3_t ), NULL );
    return SUCCESS;
}

void GltfSimpleSceneDestroy( GltfSimpleScene *scene ) {
    MArrayDestroy( &scene->nodes );
    MArrayDestroy( &scene->textures );
    MArrayDestroy( &scene->fruit_positions );
}

int32_t GltfSimpleSceneFindOrCreateTexture( GltfSimpleScene *scene, int32_t material_index, int32_t *texture_index ) {
    // Linear search on the material index, so each material gets at most one texture entry.
    // Materials 3, 5, 3 give texture indices 0, 1, 0.
    for ( int32_t i = 0; i < MArraySize( &scene->textures ); i++ ) {
        if ( MARRAY_AT( &scene->textures, gltf_texture_t, i ).material_index == material_index ) {
            *texture_index = i;
            return SUCCESS;
        }
    }
    // The new entry is zeroed apart from its material index. GltfTextureSimplify fills in the
    // pixels and the size afterwards.
    gltf_texture_t texture;
    memset( &texture, 0, sizeof( texture ) );
    texture.material_index = material_index;
    if ( MArrayAppend( &scene->textures, &texture ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *texture_index = MArraySize( &scene->textures ) - 1;
    return SUCCESS;
}

// ============================================================================
// Checking the file against the profile
// ============================================================================

// "Error while loading '<path>': <reason>". 0 or 1.
static int32_t GltfRefuse( MString *problem, const MString *path, const char *format, ... )
    __attribute__( ( format( printf, 3, 4 ) ) );

// A refusal writes the prefix and the reason into problem and returns SUCCESS. It returns 1 only
// when formatting fails, so callers tell a refusal from a failure by whether problem is empty.
static int32_t GltfRefuse( MString *problem, const MString *path, const char *format, ... ) {
    if ( MStringPrintf2( true, problem, "Error while loading '%s': ", MStringText( path ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    va_list arguments;
    va_start( arguments, format );
    int32_t result = MStringAppendVPrintf( problem, format, arguments );
    va_end( arguments );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GltfAccessorSimplify( const tinygltf::Model *model, int32_t accessor_index, gltf_accessor_view_t *view,
                              int32_t kind, const MString *path, MString *problem ) {
    // Defaults describe a float vec3 (12 bytes). Indices must be scalar uint16 (2 bytes), and
    // texture coordinates float vec2 (8 bytes).
    int32_t type = TINYGLTF_TYPE_VEC3;
    int32_t component_type = TINYGLTF_COMPONENT_TYPE_FLOAT;
    uint64_t element_size = 12;
    if ( kind == GLTF_ACCESSOR_INDICES ) {
        type = TINYGLTF_TYPE_SCALAR;
        component_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
        element_size = 2;
    } else if ( kind == GLTF_ACCESSOR_TEXCOORDS ) {
        type = TINYGLTF_TYPE_VEC2;
        element_size = 8;
    } else {
        M_ASSERT( kind == GLTF_ACCESSOR_VEC3 );
    }

    // This check also catches the -1 that GltfAttributeAccessor returns for a missing attribute.
    if ( accessor_index < 0 || (size_t)accessor_index >= model->accessors.size() ) {
        return GltfRefuse( problem, path, "a mesh lacks an attribute or its indices (accessor %d)", accessor_index );
    }
    const tinygltf::Accessor &accessor = model->accessors[ (size_t)accessor_index ];
    if ( accessor.sparse.isSparse ) {
        return GltfRefuse( problem, path, "accessor %d is sparse", accessor_index );
    }
    if ( accessor.type != type || accessor.componentType != component_type ) {
        return GltfRefuse( problem, path, "accessor %d has the wrong element type", accessor_index );
    }
    // A count of at least 1 keeps count - 1 below from wrapping, and the upper bound lets the
    // count fit the view's int32.
    if ( accessor.count < 1 || accessor.count > (size_t)INT32_MAX ) {
        return GltfRefuse( problem, path, "accessor %d has an invalid count", accessor_index );
    }
    // Whatever the kind, only two forms pass: no bounds at all, or exactly three values on each
    // side. A texcoord accessor carrying two-value bounds is therefore refused.
    bool bounds_absent = accessor.minValues.empty() && accessor.maxValues.empty();
    bool bounds_three = accessor.minValues.size() == 3 && accessor.maxValues.size() == 3;
    if ( !bounds_absent && !bounds_three ) {
        return GltfRefuse( problem, path, "accessor %d has invalid minimum and maximum values", accessor_index );
    }
    if ( accessor.bufferView < 0 || (size_t)accessor.bufferView >= model->bufferViews.size() ) {
        return GltfRefuse( problem, path, "accessor %d has an invalid buffer view", accessor_index );
    }
    const tinygltf::BufferView &buffer_view = model->bufferViews[ (size_t)accessor.bufferView ];
    if ( buffer_view.buffer < 0 || (size_t)buffer_view.buffer >= model->buffers.size() ) {
        return GltfRefuse( problem, path, "buffer view %d has an invalid buffer", accessor.bufferView );
    }
    const std::vector<unsigned char> &data = model->buffers[ (size_t)buffer_view.buffer ].data;
    // Every range in 64 bits, each compared with what is left rather than
    // summed first, so that no offset from the file can wrap around.
    const uint64_t buffer_size = (uint64_t)data.size();
    const uint64_t view_offset = (uint64_t)buffer_view.byteOffset;
    const uint64_t view_length = (uint64_t)buffer_view.byteLength;
    // With a 100-byte buffer, offset 100 is refused, offset 40 with length 60 passes, and offset
    // 40 with length 61 is refused.
    if ( view_offset >= buffer_size || view_length > buffer_size - view_offset ) {
        return GltfRefuse( problem, path, "buffer view %d lies outside its buffer", accessor.bufferView );
    }
    // A stride of 0 means the elements are packed tightly, one element size apart: 12 bytes for
    // vec3.
    const uint64_t stride = buffer_view.byteStride == 0 ? element_size : (uint64_t)buffer_view.byteStride;
    if ( stride < element_size || stride > (uint64_t)INT32_MAX ) {
        return GltfRefuse( problem, path, "buffer view %d has an invalid stride", accessor.bufferView );
    }
    const uint64_t accessor_offset = (uint64_t)accessor.byteOffset;
    const uint64_t count = (uint64_t)accessor.count;
    // count and stride are both below 2^31: the span cannot overflow.
    const uint64_t span = stride * ( count - 1 ) + element_size;
    // Example: count 4, stride 16 and a vec3 element give a span of 16 x 3 + 12 = 60 bytes, which
    // must fit in view_length - accessor_offset.
    if ( accessor_offset >= view_length || span > view_length - accessor_offset ) {
        return GltfRefuse( problem, path, "accessor %d lies outside its buffer view", accessor_index );
    }
    // The view points into the model's own buffer bytes. It stays usable only while the model
    // exists, and GltfConvert clears it before the model goes away.
    view->first_element = data.data() + view_offset + accessor_offset;
    view->byte_stride = (int32_t)stride;
    view->count = (int32_t)count;
    return SUCCESS;
}

int32_t GltfTextureSimplify( const tinygltf::Model *model, int32_t material_index, gltf_texture_t *texture,
                             const MString *path, MString *problem ) {
    // The material must match one fixed profile: only a base-colour texture on coordinate set 0, a
    // white base factor, metallic 0 and roughness 0.5.
    if ( material_index < 0 || (size_t)material_index >= model->materials.size() ) {
        return GltfRefuse( problem, path, "a primitive has no valid material (%d)", material_index );
    }
    const tinygltf::Material &material = model->materials[ (size_t)material_index ];
    if ( material.emissiveTexture.index != -1 || material.occlusionTexture.index != -1 ||
         material.normalTexture.index != -1 ) {
        return GltfRefuse( problem, path, "material %d has an emissive, occlusion or normal texture", material_index );
    }
    const tinygltf::PbrMetallicRoughness &pbr = material.pbrMetallicRoughness;
    // The factor must hold exactly four values, each exactly 1.0. A three-value list fails the
    // size test before the loop runs.
    bool white = pbr.baseColorFactor.size() == 4;
    for ( size_t i = 0; white && i < 4; i++ ) {
        white = pbr.baseColorFactor[ i ] == 1.0;
    }
    if ( !white ) {
        return GltfRefuse( problem, path, "material %d: the base colour factor must be (1, 1, 1, 1)", material_index );
    }
    if ( pbr.metallicFactor != 0.0 || pbr.roughnessFactor != 0.5 ) {
        return GltfRefuse( problem, path, "material %d: the metallic factor must be 0 and the roughness factor 0.5",
                           material_index );
    }
    if ( pbr.metallicRoughnessTexture.index != -1 ) {
        return GltfRefuse( problem, path, "material %d has a metallic-roughness texture", material_index );
    }
    const int32_t texture_index = pbr.baseColorTexture.index;
    if ( texture_index < 0 || (size_t)texture_index >= model->textures.size() ||
         pbr.baseColorTexture.texCoord != 0 ) {
        return GltfRefuse( problem, path, "material %d has no base-colour texture on coordinate set 0",
                           material_index );
    }
    const tinygltf::Texture &gltf_texture = model->textures[ (size_t)texture_index ];
    if ( gltf_texture.sampler < 0 || (size_t)gltf_texture.sampler >= model->samplers.size() ) {
        return GltfRefuse( problem, path, "texture %d has no valid sampler", texture_index );
    }
    if ( gltf_texture.source < 0 || (size_t)gltf_texture.source >= model->images.size() ) {
        return GltfRefuse( problem, path, "texture %d has no valid image", texture_index );
    }
    const tinygltf::Image &image = model->images[ (size_t)gltf_texture.source ];
    // The decoded image must be 8-bit RGBA with exactly 4 x width x height bytes. For 256 x 128
    // that is 131072 bytes.
    if ( image.component != 4 || image.bits != 8 || image.pixel_type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
         image.width <= 0 || image.height <= 0 ||
         (uint64_t)image.image.size() != 4ull * (uint64_t)image.width * (uint64_t)image.height ) {
        return GltfRefuse( problem, path, "image %d is not held as 8-bit RGBA pixels", gltf_texture.source );
    }
    // These pixels point into the model's image. GltfCopyTextures moves them into the caller's
    // buffer, or GltfConvert clears them.
    texture->pixels = image.image.data();
    texture->width = image.width;
    texture->height = image.height;
    texture->material_index = material_index;
    return SUCCESS;
}

// Every float of the view is a finite number: positions and normals end up in
// bounds and physics, where a NaN would spread.
static bool GltfViewIsFinite( const gltf_accessor_view_t *view, int32_t floats_per_element ) {
    // Elements are stride bytes apart and need not be aligned, so each float is read through
    // memcpy.
    for ( int32_t i = 0; i < view->count; i++ ) {
        const uint8_t *element = view->first_element + (size_t)i * (size_t)view->byte_stride;
        for ( int32_t k = 0; k < floats_per_element; k++ ) {
            float value;
            memcpy( &value, element + 4 * k, sizeof( value ) );
            if ( !std::isfinite( value ) ) {
                return false;
            }
        }
    }
    return true;
}

static uint16_t GltfIndexAt( const gltf_accessor_view_t *indices, int32_t i ) {
    uint16_t index;
    // The caller keeps i below the view's count. The read goes through memcpy because the buffer
    // gives no alignment guarantee.
    memcpy( &index, indices->first_element + (size_t)i * (size_t)indices->byte_stride, sizeof( index ) );
    return index;
}

static int32_t GltfAttributeAccessor( const tinygltf::Primitive &primitive, const char *name ) {
    auto found = primitive.attributes.find( name );
    // -1 when the primitive lacks the attribute, which GltfAccessorSimplify then refuses.
    return found == primitive.attributes.end() ? -1 : found->second;
}

// One root node that holds a mesh, into a simple node.
static int32_t GltfMeshNodeSimplify( const tinygltf::Model *model, int32_t node_index, GltfSimpleScene *scene,
                                     const MString *path, MString *problem ) {
    // GltfModelSimplify has already checked node_index against the node list.
    const tinygltf::Node &node = model->nodes[ (size_t)node_index ];
    if ( node.mesh < 0 || (size_t)node.mesh >= model->meshes.size() ) {
        return GltfRefuse( problem, path, "node %d has no mesh", node_index );
    }
    // Vertices are taken as they are stored, so any node transform or camera is refused rather
    // than ignored.
    if ( !node.rotation.empty() || !node.scale.empty() || !node.translation.empty() || !node.matrix.empty() ||
         node.camera != -1 ) {
        return GltfRefuse( problem, path, "node %d has a transform or a camera", node_index );
    }
    const tinygltf::Mesh &mesh = model->meshes[ (size_t)node.mesh ];
    if ( mesh.primitives.size() != 1 || !mesh.weights.empty() ) {
        return GltfRefuse( problem, path, "mesh %d must have exactly one primitive and no weights", node.mesh );
    }
    const tinygltf::Primitive &primitive = mesh.primitives[ 0 ];
    if ( primitive.mode != TINYGLTF_MODE_TRIANGLES || !primitive.targets.empty() ) {
        return GltfRefuse( problem, path, "the primitive of mesh %d must be a triangle list without morph targets",
                           node.mesh );
    }

    GltfSimpleNode simple;
    memset( &simple, 0, sizeof( simple ) );
    const int32_t accessors[ 4 ] = { GltfAttributeAccessor( primitive, "POSITION" ),
                                     GltfAttributeAccessor( primitive, "NORMAL" ),
                                     GltfAttributeAccessor( primitive, "TEXCOORD_0" ), primitive.indices };
    const int32_t kinds[ 4 ] = { GLTF_ACCESSOR_VEC3, GLTF_ACCESSOR_VEC3, GLTF_ACCESSOR_TEXCOORDS,
                                 GLTF_ACCESSOR_INDICES };
    gltf_accessor_view_t *views[ 4 ] = { &simple.positions, &simple.normals, &simple.texcoords, &simple.indices };
    // The loop stops once an accessor sets a problem. The check after the loop returns that
    // refusal as SUCCESS.
    for ( int32_t i = 0; i < 4 && MStringIsEmpty( problem ); i++ ) {
        if ( GltfAccessorSimplify( model, accessors[ i ], views[ i ], kinds[ i ], path, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    // Example: 24 positions, 24 normals, 24 texcoords and 36 indices pass and give 12 triangles.
    // 35 indices would be refused.
    if ( simple.normals.count != simple.positions.count || simple.texcoords.count != simple.positions.count ||
         simple.indices.count % 3 != 0 ) {
        return GltfRefuse( problem, path,
                           "mesh %d: the attributes must have one count and the indices a multiple of 3", node.mesh );
    }
    // Every index is checked here, which lets TriangleGltfRead only assert its vertex bound.
    for ( int32_t i = 0; i < simple.indices.count; i++ ) {
        if ( GltfIndexAt( &simple.indices, i ) >= simple.positions.count ) {
            return GltfRefuse( problem, path, "mesh %d: index %d is beyond the vertices", node.mesh, i );
        }
    }
    if ( !GltfViewIsFinite( &simple.positions, 3 ) || !GltfViewIsFinite( &simple.normals, 3 ) ||
         !GltfViewIsFinite( &simple.texcoords, 2 ) ) {
        return GltfRefuse( problem, path, "mesh %d holds a value that is not a finite number", node.mesh );
    }

    int32_t texture_index = 0;
    // The texture entry is found or created before the material is checked. If the check refuses,
    // the entry stays behind, but the problem ends the load.
    if ( GltfSimpleSceneFindOrCreateTexture( scene, primitive.material, &texture_index ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The pointer is taken only after FindOrCreate has appended any new entry.
    gltf_texture_t *texture = &MARRAY_AT( &scene->textures, gltf_texture_t, texture_index );
    if ( GltfTextureSimplify( model, primitive.material, texture, path, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    simple.nb_triangles = simple.indices.count / 3;
    simple.vertex_count = simple.positions.count;
    simple.texture_index = texture_index;
    if ( MArrayAppend( &scene->nodes, &simple ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GltfModelSimplify( const tinygltf::Model *model, GltfSimpleScene *scene, const MString *path,
                           MString *problem ) {
    // Whole-model checks come before any node is looked at.
    if ( !model->cameras.empty() || !model->skins.empty() || !model->animations.empty() ) {
        return GltfRefuse( problem, path, "cameras, skins and animations are not supported" );
    }
    // Exactly one scene, and it must be scene 0.
    if ( model->scenes.size() != 1 || model->defaultScene != 0 ) {
        return GltfRefuse( problem, path, "the file must hold exactly one scene, the default one" );
    }
    const std::vector<int> &roots = model->scenes[ 0 ].nodes;
    // The loop stops as soon as a mesh node sets a problem.
    for ( size_t n = 0; n < roots.size() && MStringIsEmpty( problem ); n++ ) {
        const int32_t node_index = roots[ n ];
        if ( node_index < 0 || (size_t)node_index >= model->nodes.size() ) {
            return GltfRefuse( problem, path, "root node %d does not exist", node_index );
        }
        const tinygltf::Node &node = model->nodes[ (size_t)node_index ];
        // rfind at position 0 is a prefix test, so both "Fruit" and "Fruit.001" match. Such a node
        // gives only a position, no mesh.
        if ( node.name.rfind( "Fruit", 0 ) == 0 ) {
            if ( node.translation.size() != 3 ) {
                return GltfRefuse( problem, path, "fruit node %d has no translation of three values", node_index );
            }
            // Axes are remapped from (x, y, z) to (-z, y, x), so a translation of (1, 2, 3)
            // becomes (-3, 2, 1). This is the same mapping GltfVec3At applies to vertices.
            const vec3_t fruit = { -(float)node.translation[ 2 ], (float)node.translation[ 1 ],
                                   (float)node.translation[ 0 ] };
            if ( !std::isfinite( fruit.x ) || !std::isfinite( fruit.y ) || !std::isfinite( fruit.z ) ) {
                return GltfRefuse( problem, path, "fruit node %d is not at a finite position", node_index );
            }
            if ( MArrayAppend( &scene->fruit_positions, &fruit ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            continue;
        }
        if ( GltfMeshNodeSimplify( model, node_index, scene, path, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// ============================================================================
// Conversion
// ============================================================================

static vec3_t GltfVec3At( const gltf_accessor_view_t *view, int32_t i ) {
    float v[ 3 ];
    memcpy( v, view->first_element + (size_t)i * (size_t)view->byte_stride, sizeof( v ) );
    // Same axis mapping as fruit positions: a stored (1, 2, 3) comes out as (-3, 2, 1).
    return { -v[ 2 ], v[ 1 ], v[ 0 ] };
}

int32_t TriangleGltfRead( model_triangle_t *triangle, const GltfSimpleNode *node, int32_t triangle_index,
                          const MString *texture_name ) {
    // Each corner takes position, normal and texture coordinate from the same vertex index.
    M_ASSERT( triangle_index >= 0 && triangle_index < node->nb_triangles );
    for ( int32_t k = 0; k < 3; k++ ) {
        const int32_t vertex = GltfIndexAt( &node->indices, 3 * triangle_index + k );
        M_ASSERT( vertex < node->vertex_count );
        model_vertex_t *corner = &triangle->block.vertices[ k ];
        corner->pos = GltfVec3At( &node->positions, vertex );
        corner->norm = GltfVec3At( &node->normals, vertex );
        float uv[ 2 ];
        memcpy( uv, node->texcoords.first_element + (size_t)vertex * (size_t)node->texcoords.byte_stride,
                sizeof( uv ) );
        corner->txt_x = uv[ 0 ];
        corner->txt_y = uv[ 1 ];
    }
    // All five size control indices are set to -1, the value GltfSimpleSceneToTriGroup also gives
    // rotation_control_index.
    triangle->block.x_size_control_index = -1;
    triangle->block.y_size_control_index = -1;
    triangle->block.z_size_control_index = -1;
    triangle->block.txt_x_size_control_index = -1;
    triangle->block.txt_y_size_control_index = -1;
    // Emptied first so a reused triangle ends with this one texture name only.
    MArrayEmpty( &triangle->texture_filenames );
    // Names are "Triangle <index within its node>", so triangles from different nodes can share a
    // name.
    if ( MStringPrintf2( true, &triangle->name, "Triangle %d", triangle_index ) != SUCCESS ||
         MArrayAppend( &triangle->texture_filenames, texture_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GltfSimpleSceneToTriGroup( const GltfSimpleScene *scene, triangle_group_t *group, const MString *path,
                                   MString *error ) {
    MStringEmpty( &group->name );
    // The group gets a zero offset, rotation and hold point, and takes the fruit positions copied
    // from the scene.
    group->used_for_lying_bounds = 1;
    group->dx = group->dy = group->dz = 0.0f;
    group->rot_axis_x = group->rot_axis_y = group->rot_axis_z = 0.0f;
    group->rot_angle = 0.0f;
    group->rotation_control_index = -1;
    group->hold_x = group->hold_y = group->hold_z = 0.0f;
    if ( MArrayCopy( &group->fruit_positions, &scene->fruit_positions ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayEmpty( &group->children_triangles );
    MString texture_name;
    MStringInit( &texture_name );
    int32_t result = SUCCESS;
    for ( int32_t n = 0; n < MArraySize( &scene->nodes ) && result == SUCCESS; n++ ) {
        const GltfSimpleNode *node = &MARRAY_AT( &scene->nodes, GltfSimpleNode, n );
        // One texture name per node, made of the path and the texture index (a.glb:1, for
        // example), so nodes sharing a material share a name.
        result = MStringPrintf2( true, &texture_name, "%s:%d", MStringText( path ), node->texture_index );
        for ( int32_t i = 0; i < node->nb_triangles && result == SUCCESS; i++ ) {
            // An empty element is appended and then filled in place through MArrayGetLast. The
            // chain stops at the first failure.
            result = MArrayAppendEmpty( &group->children_triangles );
            if ( result == SUCCESS ) {
                result = TriangleGltfRead( (model_triangle_t *)MArrayGetLast( &group->children_triangles ), node, i,
                                           &texture_name );
            }
        }
    }
    // Destroyed before the result is checked, so the name is released on both paths.
    MStringDestroy( &texture_name );
    // One flat group.
    MArrayEmpty( &group->children_groups );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Copies the textures one after the other into the caller's buffer; a refusal
// stops the copying with its message.
static int32_t GltfCopyTextures( GltfSimpleScene *scene, uint8_t *pixels, int64_t capacity, const MString *path,
                                 MString *problem, int32_t *nb_copied ) {
    // Example with a capacity of 1048576: one 512 x 512 texture fills it exactly, and any second
    // texture fails the total-size test.
    int64_t total = 0;
    *nb_copied = 0;
    for ( int32_t i = 0; i < MArraySize( &scene->textures ); i++ ) {
        gltf_texture_t *texture = &MARRAY_AT( &scene->textures, gltf_texture_t, i );
        const int64_t size = 4 * (int64_t)texture->width * (int64_t)texture->height;
        if ( texture->width > GLTF_TEXTURE_SIZE_MAX || texture->height > GLTF_TEXTURE_SIZE_MAX || size > capacity ) {
            // Like GltfRefuse, this returns SUCCESS with the message in problem, unless formatting
            // fails.
            return MStringPrintf2( true, problem, "Error while loading '%s': the texture is too large (%dx%d)",
                                   MStringText( path ), texture->width, texture->height );
        }
        if ( size > capacity - total ) {
            return MStringPrintf2( true, problem, "Error while loading '%s': the total size of textures is too large: %lld",
                                   MStringText( path ), (long long)( total + size ) );
        }
        memcpy( pixels + total, texture->pixels, (size_t)size );
        // After the copy, the texture points into the caller's buffer, which outlives the model.
        texture->pixels = pixels + total;
        total += size;
        *nb_copied = i + 1;
    }
    return SUCCESS;
}

// Steps 3 and 4 of a load, once the library has read the file.
static int32_t GltfConvert( const tinygltf::Model *model, const MString *path, uint8_t *pixels, int64_t capacity,
                            GltfSimpleScene *scene, triangle_group_t *group, MString *problem ) {
    // Each step runs only while the earlier ones succeeded without a refusal. A scene with no
    // texture entry means no mesh was read.
    int32_t nb_copied = 0;
    int32_t result = GltfModelSimplify( model, scene, path, problem );
    if ( result == SUCCESS && MStringIsEmpty( problem ) && MArraySize( &scene->textures ) == 0 ) {
        result = GltfRefuse( problem, path, "the file has no textured mesh" );
    }
    if ( result == SUCCESS && MStringIsEmpty( problem ) ) {
        result = GltfSimpleSceneToTriGroup( scene, group, path, problem );
    }
    if ( result == SUCCESS && MStringIsEmpty( problem ) && pixels != NULL ) {
        result = GltfCopyTextures( scene, pixels, capacity, path, problem, &nb_copied );
    }
    // The library's data goes away with this call: leave no pointer into it.
    for ( int32_t i = 0; i < MArraySize( &scene->nodes ); i++ ) {
        GltfSimpleNode *node = &MARRAY_AT( &scene->nodes, GltfSimpleNode, i );
        node->positions.first_element = NULL;
        node->normals.first_element = NULL;
        node->texcoords.first_element = NULL;
        node->indices.first_element = NULL;
    }
    // Textures copied so far keep their pointers into the caller's buffer, and the rest are
    // cleared. When pixels is NULL, nb_copied stays 0 and every texture is cleared.
    for ( int32_t i = nb_copied; i < MArraySize( &scene->textures ); i++ ) {
        MARRAY_AT( &scene->textures, gltf_texture_t, i ).pixels = NULL;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// ============================================================================
// Loading
// ============================================================================

namespace {

// A GLB carries everything it needs. The library would follow a buffer's or an
// image's uri to any file it names; these callbacks let it read the GLB itself
// through its own file reader and refuse every other file, noting the first
// one asked for.
struct GltfFileGuard {
    // The one path the library may read, spelled as GltfLoad gave it to the loader.
    std::string own_path;
    // The first other path the library asked for; empty when it asked for none.
    std::string refused;
};

// Whether the GLB itself can be opened, through the game's own opener: a pipe
// where the file should be is refused at once instead of blocking.
bool GltfGuardFileExists( const std::string &path, void *user_data ) {
    // user_data is the guard that GltfLoad registered with the callbacks.
    GltfFileGuard *guard = static_cast<GltfFileGuard *>( user_data );
    if ( path == guard->own_path ) {
        // The file is opened and closed again straight away, only to learn whether it can be
        // opened.
        FILE *file = SysFileOpen( path.c_str(), "rb" );
        if ( file != nullptr ) {
            SysFileClose( file );
        }
        return file != nullptr;
    }
    // Only the first refused path is kept, so the message names the first one.
    if ( guard->refused.empty() ) {
        guard->refused = path;
    }
    return false;
}

// The GLB itself, read through our file layer: the library's own reader
// takes the size a folder reports for a file's (2^63 bytes here) and tries to
// allocate it. Our layer refuses folders, and the bytes allocated are the
// file's own size, at most GLTF_FILE_SIZE_MAX.
bool GltfReadOwnFile( std::vector<unsigned char> *out, std::string *err, const std::string &path ) {
    MFile file;
    MString problem;
    MFileInit( &file );
    MStringInit( &problem );
    MString name;
    MStringInit( &name );
    bool read = false;
    // The chain stops at its first failure. Each step reports refusals through problem rather than
    // its return value.
    if ( MStringCopyChars( &name, path.c_str() ) == SUCCESS &&
         MFileOpen( &file, &name, MFILE_ACCESS_TYPE_READ, &problem ) == SUCCESS && MStringIsEmpty( &problem ) &&
         MFileDetermineSize( &file, &problem ) == SUCCESS && MStringIsEmpty( &problem ) ) {
        // An empty file is refused as well, and so is one larger than the limit, before anything
        // is allocated.
        if ( file.size <= 0 || file.size > GLTF_FILE_SIZE_MAX ) {
            MStringPrintf2( true, &problem, "'%s' is empty or larger than %d bytes", path.c_str(),
                            (int32_t)GLTF_FILE_SIZE_MAX );
        } else {
            out->resize( (size_t)file.size );
            read = MFileRead( &file, out->data(), file.size, &problem ) == SUCCESS && MStringIsEmpty( &problem );
        }
    }
    // A failure on closing also fails the read, even after all bytes were read.
    if ( MFileIsOpened( &file ) && ( MFileClose( &file, &problem ) != SUCCESS || !MStringIsEmpty( &problem ) ) ) {
        read = false;
    }
    // The message comes from problem when it has one, otherwise a generic text naming the path.
    if ( !read && err != nullptr ) {
        *err += MStringIsEmpty( &problem ) ? "File open error : " + path : std::string( MStringText( &problem ) );
    }
    MFileDestroy( &file );
    MStringDestroy( &name );
    MStringDestroy( &problem );
    return read;
}

// The library checks that the binary chunk fits the file without the 8 bytes
// of that chunk's own header, so a short file makes it copy past the end. The
// layout: a 12-byte file header whose third word is the total length, then
// the JSON chunk (length, type, bytes), then the optional binary chunk
// (length, type, bytes). True when each chunk lies inside the bytes read.
static bool GltfBinaryChunksFit( const std::vector<unsigned char> &bytes ) {
    // Example: 100 bytes, a header length of 100 and a JSON length of 40 give json_end 60. A
    // binary chunk length of 32 reaches 60 + 8 + 32 = 100 and fits; 33 does not.
    const uint64_t size = bytes.size();
    if ( size < 20 ) {
        return true;  // too short for any chunk: the library refuses it
    }
    const uint64_t json_end = 20 + (uint64_t)MArrayUint8LoadUint32( &bytes[ 12 ] );
    // The header's total is clamped to the bytes actually read, so a claimed length cannot stretch
    // past them.
    const uint64_t length = std::min<uint64_t>( MArrayUint8LoadUint32( &bytes[ 8 ] ), size );
    if ( json_end >= length ) {
        return true;  // no binary chunk, or a JSON chunk the library refuses
    }
    // Fewer than 8 bytes left for the binary chunk's header.
    if ( json_end + 8 > length ) {
        return false;
    }
    return json_end + 8 + (uint64_t)MArrayUint8LoadUint32( &bytes[ json_end ] ) <= length;
}

bool GltfGuardReadWholeFile( std::vector<unsigned char> *out, std::string *err, const std::string &path,
                             void *user_data ) {
    GltfFileGuard *guard = static_cast<GltfFileGuard *>( user_data );
    // Only the GLB's own path is read, and it must pass the chunk check before the library parses
    // it.
    if ( path == guard->own_path ) {
        if ( !GltfReadOwnFile( out, err, path ) ) {
            return false;
        }
        if ( !GltfBinaryChunksFit( *out ) ) {
            if ( err != nullptr ) {
                *err += "the binary chunk reaches past the end of the file";
            }
            return false;
        }
        return true;
    }
    if ( guard->refused.empty() ) {
        guard->refused = path;
    }
    if ( err != nullptr ) {
        *err += "external file refused";
    }
    return false;
}

bool GltfGuardWriteWholeFile( std::string *err, const std::string &path, const std::vector<unsigned char> &contents,
                              void *user_data ) {
    // Writing is refused whatever the path.
    if ( err != nullptr ) {
        *err += "writing refused";
    }
    return false;
}

// The PNG decoder grows its buffer to a data chunk's declared length before
// reading the chunk, so a few bytes claiming a 2 GiB chunk cost seconds and
// gigabytes. Every chunk of a PNG must lie inside the image's bytes; other
// formats pass through to the decoder.
bool GltfPngChunksInside( const unsigned char *bytes, int size ) {
    static const unsigned char kSignature[ 8 ] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    // Input that is missing, shorter than 8 bytes, or without the signature goes to the decoder
    // unchecked.
    if ( bytes == nullptr || size < 8 || memcmp( bytes, kSignature, 8 ) != 0 ) {
        return true;
    }
    uint64_t at = 8;
    const uint64_t end = (uint64_t)size;
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte check value,
    // so it takes 12 + length bytes. A tail shorter than 12 bytes ends the walk.
    while ( end - at >= 12 ) {
        const uint64_t length = ( (uint64_t)bytes[ at ] << 24 ) | ( (uint64_t)bytes[ at + 1 ] << 16 ) |
                                ( (uint64_t)bytes[ at + 2 ] << 8 ) | (uint64_t)bytes[ at + 3 ];
        // The length is compared with what is left after the 12 fixed bytes rather than added to
        // at, so a huge length cannot wrap. Example: at 8 with length 13, the next chunk starts at
        // 33.
        if ( length > end - at - 12 ) {
            return false;
        }
        at += 12 + length;
    }
    return true;
}

// The library hands an image's buffer view to the image decoder without
// checking that the view lies inside its buffer, so a file could make the
// decoder read past the buffer. This loader checks the view (the library has
// already checked that the view and its buffer exist) and only then decodes.
bool GltfGuardLoadImageData( tinygltf::Image *image, const int image_index, std::string *err, std::string *warn,
                             int width, int height, const unsigned char *bytes, int size, void *user_data ) {
    // user_data is the model that GltfLoad passed to SetImageLoader.
    const tinygltf::Model *model = static_cast<const tinygltf::Model *>( user_data );
    // An image without a buffer view skips this check. Its uri would go through the file guard
    // instead.
    if ( image->bufferView >= 0 ) {
        const tinygltf::BufferView &view = model->bufferViews[ (size_t)image->bufferView ];
        const tinygltf::Buffer &buffer = model->buffers[ (size_t)view.buffer ];
        const uint64_t room = buffer.data.size();
        // Besides lying inside the buffer, the view must be exactly as long as the bytes handed to
        // the decoder.
        if ( (uint64_t)view.byteOffset > room || (uint64_t)view.byteLength > room - (uint64_t)view.byteOffset ||
             (uint64_t)view.byteLength != (uint64_t)(uint32_t)size ) {
            if ( err != nullptr ) {
                *err += "image[" + std::to_string( image_index ) + "] buffer view outside its buffer";
            }
            return false;
        }
    }
    if ( !GltfPngChunksInside( bytes, size ) ) {
        if ( err != nullptr ) {
            *err += "image[" + std::to_string( image_index ) + "] PNG chunk past the image's end";
        }
        return false;
    }
    // The checks passed, so the library's own decoder runs, with no user data.
    return tinygltf::LoadImageData( image, image_index, err, warn, width, height, bytes, size, nullptr );
}

// The library ends its messages with line feeds.
std::string GltfLibraryText( const std::string &text ) {
    // Cut to GLTF_LIBRARY_TEXT_MAX characters first, then stripped of trailing line feeds and
    // carriage returns.
    std::string trimmed = text.substr( 0, GLTF_LIBRARY_TEXT_MAX );
    while ( !trimmed.empty() && ( trimmed.back() == '\n' || trimmed.back() == '\r' ) ) {
        trimmed.pop_back();
    }
    return trimmed;
}

}  // namespace

// The library reads the file, so it gets the path as the system spells it.
static std::string GltfSystemPath( const MString *path ) {
    // Backslashes become forward slashes, so "data\m.glb" becomes "data/m.glb". The guard compares
    // paths exactly, so this one spelling serves both the loader and own_path.
    std::string converted( MStringText( path ) );
    for ( char &c : converted ) {
        if ( c == '\\' ) {
            c = '/';
        }
    }
    return converted;
}

int32_t GltfLoad( const MString *path, uint8_t *pixels, int64_t capacity, GltfSimpleScene *scene,
                  triangle_group_t *group, MString *error ) {
    MString problem;
    MStringInit( &problem );
    // Emptied first, so a reused scene holds only this file's content even when the load is
    // refused.
    MArrayEmpty( &scene->nodes );
    MArrayEmpty( &scene->textures );
    MArrayEmpty( &scene->fruit_positions );
    int32_t result = SUCCESS;
    bool out_of_memory = false;
    // Library exceptions are caught here and turned into problem text or a memory error, so none
    // leaves the function.
    try {
        // The model lives only inside this try block, so GltfConvert must copy or clear every
        // pointer into it before the block ends.
        tinygltf::Model model;
        tinygltf::TinyGLTF loader;
        GltfFileGuard guard;
        guard.own_path = GltfSystemPath( path );
        tinygltf::FsCallbacks callbacks;
        callbacks.FileExists = &GltfGuardFileExists;
        callbacks.ExpandFilePath = &tinygltf::ExpandFilePath;
        callbacks.ReadWholeFile = &GltfGuardReadWholeFile;
        callbacks.WriteWholeFile = &GltfGuardWriteWholeFile;
        callbacks.user_data = &guard;
        loader.SetFsCallbacks( callbacks );
        // The model is the image loader's user data, so the loader can check image buffer views
        // against it.
        loader.SetImageLoader( &GltfGuardLoadImageData, &model );
        std::string err;
        std::string warn;
        const bool loaded = loader.LoadBinaryFromFile( &model, &err, &warn, guard.own_path, 0 );
        // A refused path is checked first, so it is reported instead of the error the library
        // writes after the refusal.
        if ( !guard.refused.empty() ) {
            result = GltfRefuse( &problem, path, "the file refers to another file ('%s')",
                                 GltfLibraryText( guard.refused ).c_str() );
        } else if ( !loaded || !err.empty() ) {
            // A load that succeeded but still wrote an error is refused too.
            result = MStringPrintf2( true, &problem, "GLTF loading error: %s",
                                     err.empty() ? "unknown error" : GltfLibraryText( err ).c_str() );
        } else if ( !warn.empty() ) {
            // A load with warnings is refused as well, with the warning as its message.
            result = MStringPrintf2( true, &problem, "GLTF loading warning: %s", GltfLibraryText( warn ).c_str() );
        } else {
            result = GltfConvert( &model, path, pixels, capacity, scene, group, &problem );
        }
    } catch ( const std::bad_alloc & ) {
        // Only noted here. The memory error is pushed after problem has been released.
        out_of_memory = true;
    } catch ( const std::exception &exception ) {
        result = MStringPrintf2( true, &problem, "GLTF loading error: %s",
                                 GltfLibraryText( exception.what() ).c_str() );
    } catch ( ... ) {
        result = MStringPrintf2( true, &problem, "GLTF loading error: %s", "unknown error" );
    }
    // Refusals return SUCCESS and reach the caller only through error. A failure to copy the text
    // turns the result into 1.
    if ( error != NULL && !MStringIsEmpty( &problem ) && MStringCopy( error, &problem ) != SUCCESS ) {
        result = 1;
    }
    MStringDestroy( &problem );
    // Running out of memory is reported as a memory error and takes precedence over every other
    // result.
    if ( out_of_memory ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
