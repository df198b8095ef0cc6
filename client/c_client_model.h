// Client models: what the client draws every entity with. One client model
// per entity type (the table of 31) and one more, the editor model, which the
// model editor works on.
//
// A client model is the common model description (Model, cs_model_io.h) plus,
// per model subtype, a client subtype: the subtype's triangles flattened out
// of its group tree, the skeleton steps that pose them, and the texture ids
// every triangle uses in every rendering variant. It is filled in three
// stages at three times:
//
//   description  at client creation: the file, then triangles and skeleton
//                (no graphics needed);
//   sounds       right after: every sound a model of the table names goes
//                into the audio session; the model keeps nothing of them;
//   textures     at every graphics creation (start-up, each video-mode
//                change); released again at every graphics teardown.
//
// States of a model: initialised (all zero), created (ClientModelCreate),
// described (the load, or a release of every texture), textured
// (ClientModelLoadTextures). A release returns a textured model to described
// with its rescaled texture coordinates kept, so the next load does not
// rescale again. Destroying a textured model is a broken invariant.
//
// Texture names a model uses:
//   icons            every icon file name, once per client subtype (a model
//                    with three subtypes holds three usages of each icon);
//   triangles        each triangle's names, one per rendering variant; a
//                    name "file:n" finds variant n of file's resource, which
//                    the embedded textures register;
//   embedded         the k-th texture inside a subtype's glTF file, under
//                    "<model_filename>:<k>".
//
// Serialized form of a client_model_subtype_t (little-endian, appended to a
// byte array; each array in the common array form, int32 count, int32
// element size, the elements):
//
//   array   triangles               element size 116 (model_vertex_block_t)
//   array   skeleton                element size 28 (skeleton_step_t)
//   uint8   uv_rescale_pending
//   array   texture_ids             element size 4
//   array   model_wide_texture_ids  element size 4
//   int32   nb_rendering_variants
//   array   icon_texture_ids        element size 4
//
// Model files are outside input: a problem in one (a bad description, an
// empty icon name, a name the manifest lacks, a control index beyond the six
// control values an entity carries, triangles that disagree on their number
// of texture names, a texture too large) lands in the error text and stops
// the load; it never asserts.
//
// Main thread only; no lock is taken.
#pragma once

#include <cstdint>

#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_model_io.h"
#include "cs_mstring.h"

#ifndef ENTITY__TYPE_MIN
#define ENTITY__TYPE_MIN 1
#endif
#ifndef ENTITY__TYPE_MAX
#define ENTITY__TYPE_MAX 31
#endif
#ifndef ENTITY__TYPE_QTY
#define ENTITY__TYPE_QTY 31
#endif
#ifndef IN_RANGE
#define IN_RANGE( value, low, high ) ( ( value ) >= ( low ) && ( value ) <= ( high ) )
#endif

// Control values an entity carries for its skeleton and size controls.
#define CLIENT_MODEL_CONTROL_VALUES 6
// The rescale of generated models: texture coordinates are in 1/256 of a
// texture's pixels.
#define CLIENT_MODEL_UV_UNIT 0.00390625f
#define CLIENT_MODEL_FILE_FORMAT "data\\models\\%s\\main.json"
#define CLIENT_EDITOR_MODEL_FILE "data\\models\\main.json"
#define CLIENT_MODEL_LIST_FILE "data\\models\\models.lst"

#define CLIENT_MODEL_DESCRIPTION_ERROR "Error loading model '%s': %s"
#define CLIENT_MODEL_GLTF_ERROR "Error loading GLTF model '%s': %s"
#define CLIENT_MODEL_VARIANTS_ERROR "Invalid number of rendering variants."
#define CLIENT_MODEL_EMPTY_ICON_TEXT "empty icon file name"

struct client_model_subtype_t {
    MArray triangles;               // model_vertex_block_t, tree order
    MArray skeleton;                // skeleton_step_t, in drawing order
    uint8_t uv_rescale_pending;     // a generated model's coordinates still in 1/256 pixels
    MArray texture_ids;             // int32: entry i x nb_rendering_variants + v
    MArray model_wide_texture_ids;  // int32: the glTF file's textures in file order
    int32_t nb_rendering_variants;  // -1 until the textures are loaded
    MArray icon_texture_ids;        // int32: the model's icons in order
};

struct ClientModel {
    Model base_model;
    MArray client_model_subtypes;  // client_model_subtype_t, one per base_model subtype
};

extern const ClassMethods client_model_subtype_class_methods;
// The table: record k is the model of entity type k + 1.
extern ClientModel client_models[ ENTITY__TYPE_QTY ];
// The model editor's model, loaded from CLIENT_EDITOR_MODEL_FILE.
extern ClientModel client_editor_model;

// --- Type operations of a client subtype ----------------------------------------

// Empties the five arrays' headers; the flag and the count untouched.
void client_model_subtype_tInit( client_model_subtype_t *cms );
// Five empty plain arrays, nb_rendering_variants -1. Always 0.
int32_t client_model_subtype_tCreate( client_model_subtype_t *cms );
// Frees the arrays; releases no texture.
void client_model_subtype_tDestroy( client_model_subtype_t *cms );
int32_t client_model_subtype_tSerialize( const client_model_subtype_t *cms, MArray *bytes );
// Short or malformed input clears *valid; the fields read before stay.
int32_t client_model_subtype_tDeserialize( client_model_subtype_t *cms, const MArray *bytes, int32_t *cursor,
                                           bool *valid );
int32_t client_model_subtype_tCopy( client_model_subtype_t *target, const client_model_subtype_t *source );
bool client_model_subtype_tIsEqual( const client_model_subtype_t *a, const client_model_subtype_t *b );
// sizeof plus the heap bytes of the five arrays.
int32_t client_model_subtype_tMemorySize( const client_model_subtype_t *cms );

// Whether the subtype holds texture usages (icons or triangles).
bool ClientModelSubtypeHasTextures( const client_model_subtype_t *cms );

// --- One model ---------------------------------------------------------------------

void ClientModelInit( ClientModel *model );
// An empty subtype array and a created base model. On failure the model is
// destroyed again. 0/1.
int32_t ClientModelCreate( ClientModel *model );
// Null is ignored. Every subtype must hold no texture.
void ClientModelDestroy( ClientModel *model );
// Reads the description at path into a freshly created model and builds its
// client subtypes. Problems of the file (also a name the manifest lacks, when
// a manifest is given) become "Error loading model '<path>': <reason>" in
// error, result 0, and the model keeps no client subtype. 0/1.
int32_t ClientModelLoadDescription( const ModelIO *mio, const Manifest *manifest, ClientModel *model,
                                    const MString *path, MString *error );
// Icons, embedded and triangle textures of every subtype, then the rescale of
// pending texture coordinates. Accepts any model whose id lists are empty.
// Problems go into error, result 0. 0/1.
int32_t ClientModelLoadTextures( ClientModel *model, MString *error );
// The textures embedded in the subtype's glTF file, under "<file>:<k>". 0/1.
int32_t ClientModelLoadModelWideTextures( client_model_subtype_t *cms, model_subtype_t *ms,
                                          const MString *model_filename, MString *error );
// The triangle textures of a group and of the groups below it, in the order
// of the flattened triangles. 0/1.
int32_t RecursiveLoadTGTextures( client_model_subtype_t *cms, const triangle_group_t *group, MString *error );
// Gives every held usage back (icons, triangles, embedded) and empties the
// lists. After a failed load the lists may hold -1 or ids whose slot never
// got its texture: those are skipped.
void ClientModelSubtypeReleaseTextures( client_model_subtype_t *cms );
// ClientModelSubtypeReleaseTextures on every subtype of the model.
void ClientModelReleaseTextures( ClientModel *model );
// The seven sounds in key order: jump, pain, death, regular, threat, attack,
// background; each non-empty name (or numbered family) goes into the audio
// session. 0/1.
int32_t ClientModelLoadSounds( const ClientModel *model, MString *error );

// --- The table -----------------------------------------------------------------------

// ClientModelCreate on the 31 records; after a failure every record is
// initialised again. 0/1.
int32_t ClientModelsCreate( void );
// The list's 31 folder names, line k naming entity type k + 1. A list of
// another length or with an empty line is refused in error; a model that
// fails stops the loop, the later ones staying without description. 0/1.
int32_t ClientModelsLoadDescriptions( const ModelIO *mio, const Manifest *manifest, const MArray *names,
                                      MString *error );
int32_t ClientModelsLoadSounds( MString *error );
int32_t ClientModelsLoadTextures( MString *error );
// The model of an entity type 1 .. 31 (fatal outside).
ClientModel *ClientModelsGet( int32_t entity_type );
// Whether an entity type is one the table holds: for records that come from
// the server, which are refused rather than asserted on.
bool ClientModelsTypeIsValid( int32_t entity_type );
void ClientModelsDestroy( void );

// What graphics teardown does with every model: the editor model's textures
// first, then the table's.
void ClientModelsReleaseAllTextures( void );
