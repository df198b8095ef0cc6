// The texture manager: every 2D image texture the client draws (the frame
// buffers' own textures aside) is a counted slot of one array, and the slot's
// index is the texture id by which geometry, texture arrays, fonts, client
// models and the interface refer to it.
//
// Slots are counted references. Loading a name that is already loaded hands
// out the same id and counts one more holder; the GL texture goes when the
// last holder releases it. A released slot keeps its resource id, and the
// next texture of that resource goes back into it, so a resource keeps its
// texture id for the manager's life. Slots are never removed or moved.
//
// Resource ids: a file's line in the manifest. "name:n" stands for the
// extended id manifest id | n << EXTENDED_RESOURCE_ID_SHIFT (n from 0 to
// TEXTURE_VARIANT_MAX, manifest ids below 65,536). Generated textures carry
// the id their maker chooses (the debug texture RESOURCE_ID_DEBUG_TEXTURE).
//
// Every texture is a GL_TEXTURE_2D of RGBA8 with a full mipmap chain, pixels
// 4 bytes each, rows tightly packed, passed to GL in the order given. The
// manager sets no texture parameter: the samplers decide filtering and wrap.
//
// Main thread only, with the game's GL context current.
//
// Problems of input (names, list lines, image files) go into the caller's
// error text, written over its content, while the call still succeeds; a
// caller treats a non-empty text as a failed load. Broken invariants of our
// own (releasing an unheld texture, an id out of range, uploading into a live
// slot, a GL error) are fatal assertions.
#pragma once

#include <cstdint>

#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_mstring.h"

#define TEXTURE_ID_INVALID -1
// Decoded pixels of the image being loaded: 3840 x 3840 x 4 bytes.
#define TEXTURE_MANAGER_PIXELS_BYTES 58982400
// Bytes of the image file being loaded.
#define TEXTURE_MANAGER_FILE_BYTES 4000000
// The largest image in pixels (3840 x 3840).
#define TEXTURE_MANAGER_PIXELS_MAX 14745600u
// The largest variant n of "name:n": its shift must stay inside an int32.
#define TEXTURE_VARIANT_MAX 32767
#define TEXTURE_TOO_LARGE_FORMAT "Texture too large in '%s': %lu max bytes supported, %lux%lu found.\n"

struct managed_texture_t {
    uint8_t *trc_data;         // RGBA8 pixels owned by a dynamic texture's slot; null otherwise
    bool valid_gl_texture_id;  // the slot holds a live GL texture
    uint32_t gl_texture_id;
    int32_t trc_texture_usage;  // holders; 1 right after an upload, 0 once released
    int32_t width;
    int32_t height;
    int32_t resource_id;  // written at upload, kept after release; 0 in a never-used slot
};

struct texture_manager_t {
    MArray managed_textures;  // managed_texture_t, plain bytes; the index is the texture id
    MArray image_pixels;      // bytes, TEXTURE_MANAGER_PIXELS_BYTES
    MArray image_file;        // bytes, TEXTURE_MANAGER_FILE_BYTES
    const Manifest *manifest;  // where names are resolved; set by TextureManagerCreate
};

// --- Lifecycle ---------------------------------------------------------------

// The three arrays empty records without storage.
void TextureManagerInit( texture_manager_t *tm );
// Empty slots and the two scratch arrays at their full size; names resolve in
// the manifest given (which outlives the manager). On failure the manager is
// destroyed again. 0/1.
int32_t TextureManagerCreate( texture_manager_t *tm, const Manifest *manifest );
// Every slot must be released (a live one is fatal); frees the arrays.
void TextureManagerDestroy( texture_manager_t *tm );

// --- Finding slots -------------------------------------------------------------

// Appends an empty slot; its id in *texture_id. 0/1.
int32_t TextureManagerAddSlot( texture_manager_t *tm, int32_t *texture_id );
// The first released slot of the resource, else a new one. 0/1.
int32_t TextureManagerFindOrAddAvailableSlot( texture_manager_t *tm, int32_t *texture_id, int32_t resource_id );
// The first slot of the resource decides, live or not: live gives its id and
// neither flag; released gives its id and must_load; none gives
// must_add_slot and must_load with *texture_id untouched. Always 0.
int32_t TextureManagerFindByResourceId( texture_manager_t *tm, int32_t *texture_id, int32_t resource_id,
                                        bool *must_add_slot, bool *must_load );
// Resolves "name" or "name:n" to its resource id (written as found, so
// RESOURCE_ID_INVALID for an unknown name) and finds its slot or appends one;
// *already_loaded when the slot is live. An unknown name, or a variant outside
// 0 .. TEXTURE_VARIANT_MAX, writes "resource '%s' not found in the manifest"
// with the name before the colon into error and leaves *texture_id and
// *already_loaded untouched. 0/1.
int32_t TextureManagerFindByNameOrAddNewSlot( texture_manager_t *tm, const MString *name, int32_t *texture_id,
                                              int32_t *resource_id, bool *already_loaded, MString *error );

// --- Adding textures -------------------------------------------------------------

// Uploads width x height RGBA8 pixels into a slot without a live texture, for
// a resource id >= 0: usage 1, mipmaps made. The caller keeps its pixels.
// Always 0.
int32_t TextureManagerAdd2( texture_manager_t *tm, const uint8_t *rgba_data, int32_t width, int32_t height,
                            int32_t texture_id, int32_t resource_id );
// Loads an image file by name (see TextureManagerFindByNameOrAddNewSlot)
// into a counted texture: an already loaded one gains a holder. Problems go
// into error, which must be given (a load without one is refused the same
// way). 0/1.
int32_t TextureManagerLoadAndAdd( texture_manager_t *tm, const MString *name, int32_t *texture_id, MString *error );
// On the graphics layer's manager: uploads caller-owned pixels into the
// resource's released slot or a new one. Always 0; no slot is fatal.
int32_t TextureManagerAdd( const uint8_t *rgba_data, int32_t width, int32_t height, int32_t *texture_id,
                           int32_t resource_id );
// A dynamic texture whose pixels the slot owns and keeps (trc_data): pixel k
// of the buffer (in memory order) starts as R = G = B = k mod 256, A = 255.
// 0/1.
int32_t TextureManagerAllocateAndAdd( texture_manager_t *tm, int32_t width, int32_t height, int32_t *texture_id,
                                      int32_t resource_id );

// --- Holding and releasing (the graphics layer's manager) ----------------------------

// One holder fewer; at 0 the GL texture and any owned pixels go, the
// resource id and size stay.
void TextureManagerRemove( int32_t texture_id );
// One more holder of a texture id.
void TextureManagerIncreaseCounter( int32_t texture_id );
// Binds a live texture to GL_TEXTURE_2D of the active unit.
void TextureManagerBindTexture( int32_t texture_id );
// Rebuilds a dynamic texture held once at a new size in the same slot (same
// id, same resource id); its pixels start over. 0/1.
int32_t TextureManagerResizeDynamicTexture( int32_t texture_id, int32_t width, int32_t height );
// The slot of an id (no range check beyond a fatal assertion).
managed_texture_t *TextureManagerSlot( texture_manager_t *tm, int32_t texture_id );

// Whether uploads use immutable storage (glTexStorage2D). By default the
// context decides: where it lacks the call (before GL 4.2 without the
// extension) each level is specified with glTexImage2D instead. Tests force
// either way.
void TextureManagerSetImmutableStorage( int32_t use );  // 1 on, 0 off, -1 the context decides
