/*
 * Keeps one client-side model per entity type, plus a separate editor model. Each pairs the shared
 * Model description with one client subtype record per description subtype, holding flattened
 * triangles, skeleton steps and lists of texture ids taken from the global texture manager. The
 * expected order is ClientModelsCreate, then ClientModelsLoadDescriptions, then
 * ClientModelsLoadTextures and ClientModelsLoadSounds. Problems with the content are written into
 * an error text and return 0, and the batch loops stop at the first model that reports one. A
 * return of 1 with a trace means the operation itself failed. Texture usages must be released
 * (ClientModelsReleaseAllTextures) before destruction, because ClientModelDestroy asserts that
 * none remain.
 */
#include "c_client_model.h"

#include <cstring>

#include "c_audio_session.h"
#include "c_gal.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_model_format_gltf.h"

static const error_module_t error_module[] = { "client\\c_client_model.cpp" };

// Entity type t lives at index t - 1; use ClientModelsGet rather than indexing directly.
ClientModel client_models[ ENTITY__TYPE_QTY ];
// Handled only by the texture release below, not by the table's create, load or destroy functions.
ClientModel client_editor_model;

// ============================================================================
// Type operations of a client subtype
// ============================================================================

void client_model_subtype_tInit( client_model_subtype_t *cms ) {
    // Only marks the arrays empty, so that Destroy is valid on a record that was never created.
    MArrayInit( &cms->triangles );
    MArrayInit( &cms->skeleton );
    MArrayInit( &cms->texture_ids );
    MArrayInit( &cms->model_wide_texture_ids );
    MArrayInit( &cms->icon_texture_ids );
}

int32_t client_model_subtype_tCreate( client_model_subtype_t *cms ) {
    // These arrays have no class methods, so copying or comparing them works on their raw
    // elements.
    MArrayCreate( &cms->triangles, (int32_t)sizeof( model_vertex_block_t ), nullptr );
    MArrayCreate( &cms->skeleton, (int32_t)sizeof( skeleton_step_t ), nullptr );
    MArrayCreate( &cms->texture_ids, (int32_t)sizeof( int32_t ), nullptr );
    MArrayCreate( &cms->model_wide_texture_ids, (int32_t)sizeof( int32_t ), nullptr );
    MArrayCreate( &cms->icon_texture_ids, (int32_t)sizeof( int32_t ), nullptr );
    // -1 means no variant count is known yet; RecursiveLoadTGTextures sets it from the first
    // triangle group that has triangles.
    cms->nb_rendering_variants = -1;
    return SUCCESS;
}

void client_model_subtype_tDestroy( client_model_subtype_t *cms ) {
    MArrayDestroy( &cms->triangles );
    MArrayDestroy( &cms->skeleton );
    MArrayDestroy( &cms->texture_ids );
    MArrayDestroy( &cms->model_wide_texture_ids );
    MArrayDestroy( &cms->icon_texture_ids );
}

// Field order on the wire: triangles, skeleton, rescale flag byte, texture ids, model-wide ids,
// variant count as int32, icon ids. Deserialize must read the same order.
int32_t client_model_subtype_tSerialize( const client_model_subtype_t *cms, MArray *bytes ) {
    if ( MArraySerialize( &cms->triangles, bytes ) != SUCCESS || MArraySerialize( &cms->skeleton, bytes ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, cms->uv_rescale_pending ) != SUCCESS ||
         MArraySerialize( &cms->texture_ids, bytes ) != SUCCESS ||
         MArraySerialize( &cms->model_wide_texture_ids, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, cms->nb_rendering_variants ) != SUCCESS ||
         MArraySerialize( &cms->icon_texture_ids, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One array of the form, read into a plain array of the right element size.
static int32_t ReadArray( MArray *array, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MArrayDeserialize( array, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A short or malformed input clears *valid and returns 0 at once, leaving the fields read so far
// filled. Only an internal failure returns 1.
int32_t client_model_subtype_tDeserialize( client_model_subtype_t *cms, const MArray *bytes, int32_t *cursor,
                                           bool *valid ) {
    if ( ReadArray( &cms->triangles, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( ReadArray( &cms->skeleton, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The byte read's own false result also ends the read early, with *valid left as it set it.
    if ( !*valid || !MArrayUint8ReadUint8( bytes, cursor, valid, &cms->uv_rescale_pending ) ) {
        return SUCCESS;
    }
    if ( ReadArray( &cms->texture_ids, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( ReadArray( &cms->model_wide_texture_ids, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid || !MArrayUint8ReadInt32( bytes, cursor, valid, &cms->nb_rendering_variants ) ) {
        return SUCCESS;
    }
    if ( ReadArray( &cms->icon_texture_ids, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Empties the target first, so a copy never appends to stale contents. An empty source skips the
// append call entirely.
static int32_t CopyPlain( MArray *target, const MArray *source ) {
    MArrayEmpty( target );
    if ( source->nb_elements > 0 && MArrayAppendMany( target, source->elements, source->nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Copies the texture ids as bare numbers and takes no texture usage of its own.
int32_t client_model_subtype_tCopy( client_model_subtype_t *target, const client_model_subtype_t *source ) {
    if ( CopyPlain( &target->triangles, &source->triangles ) != SUCCESS ||
         CopyPlain( &target->skeleton, &source->skeleton ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->uv_rescale_pending = source->uv_rescale_pending;
    if ( CopyPlain( &target->texture_ids, &source->texture_ids ) != SUCCESS ||
         CopyPlain( &target->model_wide_texture_ids, &source->model_wide_texture_ids ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->nb_rendering_variants = source->nb_rendering_variants;
    if ( CopyPlain( &target->icon_texture_ids, &source->icon_texture_ids ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool client_model_subtype_tIsEqual( const client_model_subtype_t *a, const client_model_subtype_t *b ) {
    return MArrayIsEqual( &a->triangles, &b->triangles ) && MArrayIsEqual( &a->skeleton, &b->skeleton ) &&
           MArrayIsEqual( &a->texture_ids, &b->texture_ids ) &&
           MArrayIsEqual( &a->model_wide_texture_ids, &b->model_wide_texture_ids ) &&
           MArrayIsEqual( &a->icon_texture_ids, &b->icon_texture_ids ) &&
           a->uv_rescale_pending == b->uv_rescale_pending && a->nb_rendering_variants == b->nb_rendering_variants;
}

// Example: if the triangles array reports sizeof(MArray) plus 960 heap bytes, only the 960 are
// added to the record's size.
int32_t client_model_subtype_tMemorySize( const client_model_subtype_t *cms ) {
    // The record's own bytes hold the five array records, the flag and the
    // count: only the arrays' heap bytes come on top.
    return (int32_t)sizeof( client_model_subtype_t ) +
           MArrayMemorySize( &cms->triangles ) - (int32_t)sizeof( MArray ) +
           MArrayMemorySize( &cms->skeleton ) - (int32_t)sizeof( MArray ) +
           MArrayMemorySize( &cms->texture_ids ) - (int32_t)sizeof( MArray ) +
           MArrayMemorySize( &cms->model_wide_texture_ids ) - (int32_t)sizeof( MArray ) +
           MArrayMemorySize( &cms->icon_texture_ids ) - (int32_t)sizeof( MArray );
}

// Element methods for client_model_subtypes; they let that array initialize, create, destroy,
// copy, serialize and compare its records.
const ClassMethods client_model_subtype_class_methods = {
    CLASS_METHOD( initializer, client_model_subtype_tInit ),
    CLASS_METHOD( constructor, client_model_subtype_tCreate ),
    CLASS_METHOD( destructor, client_model_subtype_tDestroy ),
    CLASS_METHOD( serializer, client_model_subtype_tSerialize ),
    CLASS_METHOD( deserializer, client_model_subtype_tDeserialize ),
    CLASS_METHOD( copy_operator, client_model_subtype_tCopy ),
    CLASS_METHOD( dumper, ClassMethodNoOp ),
    CLASS_METHOD( comparator, client_model_subtype_tIsEqual ),
    CLASS_METHOD( memory_size, client_model_subtype_tMemorySize ),
};

// Looks only at icons and per-triangle textures; the model-wide list is not consulted, including
// by the destroy-time assertion.
bool ClientModelSubtypeHasTextures( const client_model_subtype_t *cms ) {
    return !MArrayIsEmpty( &cms->icon_texture_ids ) || !MArrayIsEmpty( &cms->texture_ids );
}

// ============================================================================
// One model
// ============================================================================

void ClientModelInit( ClientModel *model ) {
    MArrayInit( &model->client_model_subtypes );
    ModelInit( &model->base_model );
}

int32_t ClientModelCreate( ClientModel *model ) {
    M_ASSERT( model );
    // Created before the base model so that the Destroy call on failure has both parts in a valid
    // state.
    MArrayCreate( &model->client_model_subtypes, (int32_t)sizeof( client_model_subtype_t ),
                  &client_model_subtype_class_methods );
    if ( ModelCreate( &model->base_model ) != SUCCESS ) {
        ClientModelDestroy( model );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ClientModelDestroy( ClientModel *model ) {
    if ( model == nullptr ) {
        return;
    }
    // Precondition: every subtype's textures must already have been released, or the assertion
    // trips.
    for ( int32_t i = 0; i < MArraySize( &model->client_model_subtypes ); i++ ) {
        const client_model_subtype_t *cms = &MARRAY_AT( &model->client_model_subtypes, client_model_subtype_t, i );
        M_ASSERT( ! ClientModelSubtypeHasTextures( cms ) );
    }
    ModelDestroy( &model->base_model );
    MArrayDestroy( &model->client_model_subtypes );
    // Leaves the model in the same empty state as a fresh Init, so Create can be called on it
    // again.
    ClientModelInit( model );
}

// The error text of a load without one from its caller: the problems still
// have to stop the load, so they land here and are dropped.
struct own_error_t {
    MString text;
    MString *use;
    explicit own_error_t( MString *given ) {
        MStringInit( &text );
        use = given != nullptr ? given : &text;
    }
    ~own_error_t() { MStringDestroy( &text ); }
};

// error becomes format filled with name and the text it held.
static int32_t Rewrite( MString *error, const char *format, const MString *name ) {
    MString previous;
    MStringInit( &previous );
    int32_t result = MStringCopy( &previous, error );
    if ( result == SUCCESS ) {
        result = MStringPrintf2( true, error, format, MStringText( name ), MStringText( &previous ) );
    }
    MStringDestroy( &previous );
    return result;
}

// A control index must name one of the six control values an entity carries;
// the drawing reads the values through it.
static bool ControlIndexValid( int32_t index ) {
    return index == -1 || IN_RANGE( index, 0, CLIENT_MODEL_CONTROL_VALUES - 1 );
}

// Checks the five size and texture-size indices of every vertex block, then each skeleton step.
// The first bad index is written into problem, and the print's result (normally 0) is returned.
static int32_t CheckControlIndices( const client_model_subtype_t *cms, MString *problem ) {
    for ( int32_t i = 0; i < MArraySize( &cms->triangles ); i++ ) {
        const model_vertex_block_t *t = &MARRAY_AT( &cms->triangles, model_vertex_block_t, i );
        const int32_t indices[ 5 ] = { t->x_size_control_index, t->y_size_control_index, t->z_size_control_index,
                                       t->txt_x_size_control_index, t->txt_y_size_control_index };
        for ( int32_t index : indices ) {
            if ( !ControlIndexValid( index ) ) {
                return MStringPrintf2( true, problem, "control index %d out of range (0 to %d)", (int)index,
                                       CLIENT_MODEL_CONTROL_VALUES - 1 );
            }
        }
    }
    for ( int32_t i = 0; i < MArraySize( &cms->skeleton ); i++ ) {
        const skeleton_step_t *step = &MARRAY_AT( &cms->skeleton, skeleton_step_t, i );
        if ( !ControlIndexValid( step->control_index ) ) {
            return MStringPrintf2( true, problem, "control index %d out of range (0 to %d)", (int)step->control_index,
                                   CLIENT_MODEL_CONTROL_VALUES - 1 );
        }
    }
    return SUCCESS;
}

// Loads the base description, checks resource names against the manifest, then finalizes each
// subtype into triangles and skeleton and checks its control indices. Any content problem ends up
// in error, prefixed with the path through CLIENT_MODEL_DESCRIPTION_ERROR, and the call returns 0.
int32_t ClientModelLoadDescription( const ModelIO *mio, const Manifest *manifest, ClientModel *model,
                                    const MString *path, MString *error_given ) {
    own_error_t own( error_given );
    MString *error = own.use;
    if ( ModelLoad( mio, &model->base_model, path, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Resource names are checked only after a clean load, and only when a manifest is supplied.
    if ( MStringIsEmpty( error ) && manifest != nullptr &&
         ModelCheckResourceNames( &model->base_model, manifest, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        if ( Rewrite( error, CLIENT_MODEL_DESCRIPTION_ERROR, path ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    const int32_t n = MArraySize( &model->base_model.model_subtypes );
    MArray *subtypes = &model->client_model_subtypes;
    // New records are appended after any existing ones. first remembers the old count so a refusal
    // can truncate back to it.
    const int32_t first = MArraySize( subtypes );
    if ( MArrayAppendManyEmpty( subtypes, n ) != SUCCESS ) {
        MArrayTruncate( subtypes, first );
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < n; i++ ) {
        client_model_subtype_t *cms = &MARRAY_AT( subtypes, client_model_subtype_t, first + i );
        const model_subtype_t *ms = &MARRAY_AT( &model->base_model.model_subtypes, model_subtype_t, i );
        // A freshly appended record must not carry model-wide textures yet, since it has taken no
        // usages.
        M_ASSERT( MArrayIsEmpty( & cms->model_wide_texture_ids ) );
        if ( ModelSubtypeFinalize( ms, &cms->skeleton, &cms->triangles ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Generated models get their texture coordinates rescaled once their textures are known,
        // in ClientModelLoadTextures.
        cms->uv_rescale_pending = model->base_model.generator_type != 0 ? 1 : 0;
        if ( CheckControlIndices( cms, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            // Nothing half built stays behind a refused description.
            MArrayTruncate( subtypes, first );
            if ( Rewrite( error, CLIENT_MODEL_DESCRIPTION_ERROR, path ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
    }
    return SUCCESS;
}

static texture_manager_t *Manager( void ) {
    return &GalSingleton.texture_manager;
}

int32_t ClientModelLoadModelWideTextures( client_model_subtype_t *cms, model_subtype_t *ms,
                                          const MString *model_filename, MString *error ) {
    GltfSimpleScene scene;
    GltfSimpleSceneInit( &scene );
    if ( GltfSimpleSceneCreate( &scene ) != SUCCESS ) {
        GltfSimpleSceneDestroy( &scene );
        ERROR_PUSH_TRACE();
        return 1;
    }
    texture_manager_t *tm = Manager();
    int32_t result = GltfLoad( model_filename, (uint8_t *)tm->image_pixels.elements,
                               (int64_t)tm->image_pixels.nb_elements, &scene, &ms->root_group, error );
    // A content problem from the glTF reader is prefixed with the file name, and the call returns
    // before any texture is registered.
    if ( result == SUCCESS && !MStringIsEmpty( error ) ) {
        result = Rewrite( error, CLIENT_MODEL_GLTF_ERROR, model_filename );
        GltfSimpleSceneDestroy( &scene );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
        }
        return result;
    }
    if ( result == SUCCESS ) {
        M_ASSERT( MArrayIsEmpty( & cms->model_wide_texture_ids ) );
    }
    MString name;
    MStringInit( &name );
    // Stops on an internal failure (result) or at the first content problem, which is written into
    // error and prefixed with the file name.
    for ( int32_t k = 0; result == SUCCESS && k < MArraySize( &scene.textures ); k++ ) {
        const gltf_texture_t *texture = &MARRAY_AT( &scene.textures, gltf_texture_t, k );
        result = MStringPrintf2( true, &name, "%s:%d", MStringText( model_filename ), (int)k );
        if ( result != SUCCESS ) {
            break;
        }
        int32_t texture_id = TEXTURE_ID_INVALID;
        int32_t resource_id = RESOURCE_ID_INVALID;
        bool already = false;
        result = TextureManagerFindByNameOrAddNewSlot( tm, &name, &texture_id, &resource_id, &already, error );
        if ( result != SUCCESS ) {
            break;
        }
        if ( MStringIsEmpty( error ) ) {
            if ( already ) {
                TextureManagerIncreaseCounter( texture_id );
            } else {
                M_ASSERT( texture_id != -1 );
                // The product is taken in 64 bits. A 65536 x 65536 image has 4294967296 pixels,
                // which does not fit in 32 bits.
                const uint64_t pixels = (uint64_t)(uint32_t)texture->width * (uint32_t)texture->height;
                if ( pixels <= TEXTURE_MANAGER_PIXELS_MAX ) {
                    TextureManagerAdd2( tm, texture->pixels, texture->width, texture->height, texture_id,
                                        resource_id );
                } else {
                    result = MStringPrintf2( true, error, TEXTURE_TOO_LARGE_FORMAT, MStringText( &name ),
                                             (unsigned long)TEXTURE_MANAGER_PIXELS_MAX,
                                             (unsigned long)texture->width, (unsigned long)texture->height );
                    if ( result != SUCCESS ) {
                        break;
                    }
                }
            }
        }
        if ( !MStringIsEmpty( error ) ) {
            result = Rewrite( error, CLIENT_MODEL_GLTF_ERROR, model_filename );
            break;
        }
        // The id is listed only after its usage was taken, so the list matches the usages a
        // release must give back.
        result = MArrayAppendInt32( &cms->model_wide_texture_ids, texture_id );
        if ( result != SUCCESS ) {
            // The usage just taken has no list to be released from.
            TextureManagerRemove( texture_id );
        }
    }
    MStringDestroy( &name );
    GltfSimpleSceneDestroy( &scene );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Every triangle in a group must list the same number of texture names (its variants), and every
// group that has triangles must agree with nb_rendering_variants. Ids are appended per triangle,
// variant by variant: two triangles with three names each fill entries 0..2 and 3..5. The group's
// children follow depth-first.
int32_t RecursiveLoadTGTextures( client_model_subtype_t *cms, const triangle_group_t *group, MString *error ) {
    int32_t variants = -1;
    for ( int32_t t = 0; t < MArraySize( &group->children_triangles ); t++ ) {
        const model_triangle_t *triangle = &MARRAY_AT( &group->children_triangles, model_triangle_t, t );
        const int32_t n = MArraySize( &triangle->texture_filenames );
        if ( variants == -1 ) {
            variants = n;
        } else if ( n != variants ) {
            if ( MStringPrintf2( true, error, "%s", CLIENT_MODEL_VARIANTS_ERROR ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        for ( int32_t k = 0; k < n; k++ ) {
            // The placeholder is appended first so the loader writes the id into its final slot.
            // If the load fails, the entry stays -1, which ReleaseIds skips.
            if ( MArrayAppendInt32( &cms->texture_ids, TEXTURE_ID_INVALID ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            int32_t *slot = (int32_t *)MArrayGetLast( &cms->texture_ids );
            if ( TextureManagerLoadAndAdd( Manager(), &MARRAY_AT( &triangle->texture_filenames, MString, k ), slot,
                                           error ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( !MStringIsEmpty( error ) ) {
                return SUCCESS;
            }
        }
    }
    // A group without triangles leaves variants at -1, so it neither sets nor checks the subtype's
    // count.
    if ( variants != -1 ) {
        if ( cms->nb_rendering_variants == -1 ) {
            cms->nb_rendering_variants = variants;
        } else if ( cms->nb_rendering_variants != variants ) {
            if ( MStringPrintf2( true, error, "%s", CLIENT_MODEL_VARIANTS_ERROR ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
    }
    for ( int32_t g = 0; g < MArraySize( &group->children_groups ); g++ ) {
        if ( RecursiveLoadTGTextures( cms, &MARRAY_AT( &group->children_groups, triangle_group_t, g ), error ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            return SUCCESS;
        }
    }
    return SUCCESS;
}

// The first variant's texture of each triangle decides its rescale. A
// generated subtype whose triangles carry no texture name has nothing to
// measure against: its coordinates stay as they are.
static void RescaleUvs( client_model_subtype_t *cms ) {
    // Entry i * stride of texture_ids is triangle i's first variant. With stride 3, triangle 2
    // uses entry 6. This requires the vertex blocks to be in the same order in which the ids were
    // appended.
    const int32_t stride = cms->nb_rendering_variants;
    if ( stride > 0 ) {
        int32_t k = 0;
        for ( int32_t i = 0; i < MArraySize( &cms->triangles ); i++, k += stride ) {
            model_vertex_block_t *triangle = &MARRAY_AT( &cms->triangles, model_vertex_block_t, i );
            const managed_texture_t *texture =
                TextureManagerSlot( Manager(), MARRAY_AT( &cms->texture_ids, int32_t, k ) );
            const float w = (float)texture->width * CLIENT_MODEL_UV_UNIT;
            const float h = (float)texture->height * CLIENT_MODEL_UV_UNIT;
            for ( model_vertex_t &vertex : triangle->vertices ) {
                vertex.txt_x = vertex.txt_x / w;
                vertex.txt_y = vertex.txt_y / h;
            }
        }
    }
    // Cleared even when there was no stride, so the coordinates are never divided a second time.
    cms->uv_rescale_pending = 0;
}

// For each subtype, in this order: every icon of the model, the model-wide glTF textures, the
// per-triangle textures, then the pending rescale. The first content problem returns 0 with error
// set. Textures already taken stay in the lists for ClientModelReleaseTextures to give back.
int32_t ClientModelLoadTextures( ClientModel *model, MString *error_given ) {
    own_error_t own( error_given );
    MString *error = own.use;
    M_ASSERT( MArraySize( & model->base_model.model_subtypes ) == MArraySize( & model->client_model_subtypes ) );
    // The icon list belongs to the whole model, so each subtype loads its own copy and takes its
    // own usage of every icon.
    const MArray *icons = &model->base_model.icon_filenames;
    for ( int32_t i = 0; i < MArraySize( &model->client_model_subtypes ); i++ ) {
        model_subtype_t *ms = &MARRAY_AT( &model->base_model.model_subtypes, model_subtype_t, i );
        client_model_subtype_t *cms = &MARRAY_AT( &model->client_model_subtypes, client_model_subtype_t, i );
        M_ASSERT( MArrayIsEmpty( & cms->icon_texture_ids ) );
        for ( int32_t k = 0; k < MArraySize( icons ); k++ ) {
            const MString *icon_filename = &MARRAY_AT( icons, MString, k );
            if ( MStringIsEmpty( icon_filename ) ) {
                // The description load refuses it; a model built by hand (the
                // editor's) may still carry one.
                if ( MStringPrintf2( true, error, CLIENT_MODEL_DESCRIPTION_ERROR,
                                     MStringText( &model->base_model.name ), CLIENT_MODEL_EMPTY_ICON_TEXT ) !=
                     SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                return SUCCESS;
            }
            int32_t texture_id = TEXTURE_ID_INVALID;
            if ( TextureManagerLoadAndAdd( Manager(), icon_filename, &texture_id, error ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( !MStringIsEmpty( error ) ) {
                return SUCCESS;
            }
            if ( MArrayAppendInt32( &cms->icon_texture_ids, texture_id ) != SUCCESS ) {
                TextureManagerRemove( texture_id );
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        M_ASSERT( MArrayIsEmpty( & cms->texture_ids ) );
        if ( !MStringIsEmpty( &ms->model_filename ) ) {
            if ( ClientModelLoadModelWideTextures( cms, ms, &ms->model_filename, error ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( !MStringIsEmpty( error ) ) {
                return SUCCESS;
            }
        }
        // Reset so the variant count comes only from this load's triangle groups.
        cms->nb_rendering_variants = -1;
        if ( RecursiveLoadTGTextures( cms, &ms->root_group, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            return SUCCESS;
        }
        if ( cms->uv_rescale_pending ) {
            RescaleUvs( cms );
        }
    }
    return SUCCESS;
}

// Gives one usage back unless the entry never got one: -1 (appended before
// a load that failed) or a slot whose image never arrived.
static void ReleaseIds( MArray *ids ) {
    texture_manager_t *tm = Manager();
    for ( int32_t i = 0; i < MArraySize( ids ); i++ ) {
        const int32_t id = MARRAY_AT( ids, int32_t, i );
        // Ids outside the manager's slot list are skipped as well, so a stray value never reaches
        // TextureManagerRemove.
        if ( id < 0 || id >= MArraySize( &tm->managed_textures ) ) {
            continue;
        }
        if ( TextureManagerSlot( tm, id )->trc_texture_usage <= 0 ) {
            continue;
        }
        TextureManagerRemove( id );
    }
    // Emptying the list makes a second release a no-op instead of removing usages twice.
    MArrayEmpty( ids );
}

void ClientModelSubtypeReleaseTextures( client_model_subtype_t *cms ) {
    ReleaseIds( &cms->icon_texture_ids );
    ReleaseIds( &cms->texture_ids );
    ReleaseIds( &cms->model_wide_texture_ids );
}

// Must be called before ClientModelDestroy, which asserts that no icon or per-triangle textures
// remain.
void ClientModelReleaseTextures( ClientModel *model ) {
    for ( int32_t i = 0; i < MArraySize( &model->client_model_subtypes ); i++ ) {
        ClientModelSubtypeReleaseTextures( &MARRAY_AT( &model->client_model_subtypes, client_model_subtype_t, i ) );
    }
}

// Loads each of the model's seven sound names through the audio session, which accepts a single
// file or a wildcard. Empty names are skipped, and the first problem stops the loop.
int32_t ClientModelLoadSounds( const ClientModel *model, MString *error_given ) {
    own_error_t own( error_given );
    MString *error = own.use;
    const Model *m = &model->base_model;
    const MString *sounds[] = { &m->jump_sound_filename,   &m->pain_sound_filename,   &m->death_sound_filename,
                                &m->regular_sound_filename, &m->threat_sound_filename, &m->attack_sound_filename,
                                &m->background_sound_filename };
    for ( const MString *sound : sounds ) {
        if ( MStringIsEmpty( sound ) ) {
            continue;
        }
        if ( AudioSessionLoadSoundOrSoundWildcard( sound, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            return SUCCESS;
        }
    }
    return SUCCESS;
}

// ============================================================================
// The table
// ============================================================================

int32_t ClientModelsCreate( void ) {
    // If one model fails, every model is destroyed, which ends in the Init state, before the
    // failure is reported.
    for ( ClientModel &model : client_models ) {
        if ( ClientModelCreate( &model ) != SUCCESS ) {
            ClientModelsDestroy();
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// The name list must first pass ModelListCheck against ENTITY__TYPE_QTY entries. Name k is then
// loaded from the path built by CLIENT_MODEL_FILE_FORMAT into entity type k + 1, i.e.
// client_models[k], stopping at the first model with a problem.
int32_t ClientModelsLoadDescriptions( const ModelIO *mio, const Manifest *manifest, const MArray *names,
                                      MString *error_given ) {
    own_error_t own( error_given );
    MString *error = own.use;
    if ( ModelListCheck( names, CLIENT_MODEL_LIST_FILE, ENTITY__TYPE_QTY, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    MString path;
    MStringInit( &path );
    for ( int32_t k = 0; k < ENTITY__TYPE_QTY; k++ ) {
        if ( MStringPrintf2( true, &path, CLIENT_MODEL_FILE_FORMAT, MStringText( &MARRAY_AT( names, MString, k ) ) ) !=
                 SUCCESS ||
             ClientModelLoadDescription( mio, manifest, ClientModelsGet( k + 1 ), &path, error ) != SUCCESS ) {
            MStringDestroy( &path );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            break;
        }
    }
    MStringDestroy( &path );
    return SUCCESS;
}

int32_t ClientModelsLoadSounds( MString *error_given ) {
    own_error_t own( error_given );
    // Stops at the first model whose sounds report a problem; the later models are not attempted.
    for ( const ClientModel &model : client_models ) {
        if ( ClientModelLoadSounds( &model, own.use ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( own.use ) ) {
            break;
        }
    }
    return SUCCESS;
}

int32_t ClientModelsLoadTextures( MString *error_given ) {
    own_error_t own( error_given );
    // Stops at the first model whose textures report a problem. Models loaded before it keep their
    // textures until released.
    for ( ClientModel &model : client_models ) {
        if ( ClientModelLoadTextures( &model, own.use ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( own.use ) ) {
            break;
        }
    }
    return SUCCESS;
}

// Entity types are used as 1-based indices: type t is stored at client_models[t - 1].
ClientModel *ClientModelsGet( int32_t entity_type ) {
    M_ASSERT( IN_RANGE( entity_type, ENTITY__TYPE_MIN, ENTITY__TYPE_MAX ) );
    return &client_models[ entity_type - 1 ];
}

bool ClientModelsTypeIsValid( int32_t entity_type ) {
    return IN_RANGE( entity_type, ENTITY__TYPE_MIN, ENTITY__TYPE_MAX );
}

void ClientModelsDestroy( void ) {
    for ( ClientModel &model : client_models ) {
        ClientModelDestroy( &model );
    }
    // Returns every entry to the empty state that ClientModelsCreate expects.
    for ( ClientModel &model : client_models ) {
        ClientModelInit( &model );
    }
}

// The editor model is included because it draws on the same texture manager. Call this before
// ClientModelsDestroy to satisfy its assertion.
void ClientModelsReleaseAllTextures( void ) {
    ClientModelReleaseTextures( &client_editor_model );
    for ( ClientModel &model : client_models ) {
        ClientModelReleaseTextures( &model );
    }
}
