/*
 * Owns the client's GL textures as a table of slots, where a slot's index is the texture id handed
 * to callers. A name resolves to a manifest resource id with a variant in its high bits, and that
 * extended id picks the slot. A released slot keeps its resource id, so a later request for the
 * same resource finds it again. Each slot counts its holders: a load, an add or IncreaseCounter
 * raises the count, and Remove lowers it, deleting the GL texture and any kept pixel buffer at
 * zero. Two scratch arrays, one for decoded pixels and one for raw file bytes, are reused by every
 * load.
 */
#include "c_texture_manager.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>

#include "c_gal.h"
#include "c_gal_assert.h"
#include "cs_error.h"
#include "cs_image_format.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "client\\c_texture_manager.cpp" };

// -1 lets UseImmutableStorage detect support from the context; 0 or 1, set through
// TextureManagerSetImmutableStorage, forces the choice either way.
static int32_t immutable_storage_choice = -1;

void TextureManagerSetImmutableStorage( int32_t use ) {
    immutable_storage_choice = use;
}

static bool UseImmutableStorage( void ) {
    if ( immutable_storage_choice >= 0 ) {
        return immutable_storage_choice == 1;
    }
    // Core from GL 4.2; the extension brings it to older contexts.
    return glTexStorage2D != nullptr && ( GLEW_VERSION_4_2 || GLEW_ARB_texture_storage );
}

// Slots are never removed from the table, so an id keeps naming the same slot; the asserts reject
// ids outside the table.
managed_texture_t *TextureManagerSlot( texture_manager_t *tm, int32_t texture_id ) {
    M_ASSERT( texture_id >= 0 );
    M_ASSERT( texture_id < MArraySize( &tm->managed_textures ) );
    return (managed_texture_t *)tm->managed_textures.elements + texture_id;
}

// --- Lifecycle ---------------------------------------------------------------------

void TextureManagerInit( texture_manager_t *tm ) {
    MArrayInit( &tm->managed_textures );
    MArrayInit( &tm->image_pixels );
    MArrayInit( &tm->image_file );
    tm->manifest = nullptr;
}

int32_t TextureManagerCreate( texture_manager_t *tm, const Manifest *manifest ) {
    // Init runs first so that Destroy, called on any failure below, meets only initialised or
    // created arrays and can release a partial setup. The scratch arrays are grown to their full
    // byte sizes here, once, and every load reuses them.
    TextureManagerInit( tm );
    tm->manifest = manifest;
    if ( MArrayCreate( &tm->managed_textures, (int32_t)sizeof( managed_texture_t ), nullptr ) != SUCCESS ||
         MArrayCreate( &tm->image_pixels, 1, nullptr ) != SUCCESS ||
         MArrayCreate( &tm->image_file, 1, nullptr ) != SUCCESS ||
         MArrayAppendManyEmpty( &tm->image_pixels, TEXTURE_MANAGER_PIXELS_BYTES ) != SUCCESS ||
         MArrayAppendManyEmpty( &tm->image_file, TEXTURE_MANAGER_FILE_BYTES ) != SUCCESS ) {
        TextureManagerDestroy( tm );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void TextureManagerDestroy( texture_manager_t *tm ) {
    // Every slot is checked before the arrays are destroyed; a slot still holding a GL texture
    // only trips the assert.
    for ( int32_t i = 0; i < MArraySize( &tm->managed_textures ); i++ ) {
        if ( TextureManagerSlot( tm, i )->valid_gl_texture_id ) {
            // A holder never gave its texture back.
            M_ASSERT( 0 );
        }
    }
    MArrayDestroy( &tm->managed_textures );
    MArrayDestroy( &tm->image_pixels );
    MArrayDestroy( &tm->image_file );
    // Leaves the fields as TextureManagerInit sets them, manifest included.
    TextureManagerInit( tm );
}

// --- Finding slots -------------------------------------------------------------------

int32_t TextureManagerAddSlot( texture_manager_t *tm, int32_t *texture_id ) {
    if ( MArrayAppendEmpty( &tm->managed_textures ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t id = MArraySize( &tm->managed_textures ) - 1;
    managed_texture_t *slot = TextureManagerSlot( tm, id );
    // A fresh slot is all zero, so its resource id reads 0 until TextureManagerAdd2 sets it.
    memset( slot, 0, sizeof( *slot ) );
    slot->trc_data = nullptr;
    slot->valid_gl_texture_id = false;
    *texture_id = id;
    return SUCCESS;
}

// Reuses the first slot that has no GL texture and already carries this resource id, as a released
// slot does; only when there is none is a new slot appended. A slot appended but never filled
// carries resource id 0, so a request for resource 0 can take it.
int32_t TextureManagerFindOrAddAvailableSlot( texture_manager_t *tm, int32_t *texture_id, int32_t resource_id ) {
    for ( int32_t i = 0; i < MArraySize( &tm->managed_textures ); i++ ) {
        const managed_texture_t *slot = TextureManagerSlot( tm, i );
        if ( !slot->valid_gl_texture_id && slot->resource_id == resource_id ) {
            *texture_id = i;
            return SUCCESS;
        }
    }
    if ( TextureManagerAddSlot( tm, texture_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TextureManagerFindByResourceId( texture_manager_t *tm, int32_t *texture_id, int32_t resource_id,
                                        bool *must_add_slot, bool *must_load ) {
    // Takes the first slot with this extended id, whether or not it holds a texture, and
    // *must_load says it has none. This never fails: a missing id only sets both flags to true.
    for ( int32_t i = 0; i < MArraySize( &tm->managed_textures ); i++ ) {
        managed_texture_t *managed_texture = TextureManagerSlot( tm, i );
        if ( managed_texture->resource_id != resource_id ) {
            continue;
        }
        *texture_id = i;
        *must_add_slot = false;
        *must_load = !managed_texture->valid_gl_texture_id;
        if ( *must_load ) {
            // An unloaded slot must have no holders and no kept pixel buffer before it is filled
            // again.
            M_ASSERT( managed_texture->trc_texture_usage == 0 );
            M_ASSERT( managed_texture->trc_data == NULL );
        }
        return SUCCESS;
    }
    *must_add_slot = true;
    *must_load = true;
    return SUCCESS;
}

// The variant after the last ':' as a decimal integer with an optional sign,
// 0 when no digit follows. *in_range false when it leaves 0 .. TEXTURE_VARIANT_MAX
// (its shift would not fit the id) or has too many digits to read.
static int32_t ParseVariant( const char *text, bool *in_range ) {
    *in_range = true;
    const char *p = text;
    bool negative = false;
    // Example: ":-0" reads as 0 and stays in range, ":-3" is out of range, ":7x" reads 7 because
    // parsing stops at the first non-digit, and ":" alone gives 0.
    if ( *p == '+' || *p == '-' ) {
        negative = *p == '-';
        p++;
    }
    int64_t value = 0;
    for ( ; *p >= '0' && *p <= '9'; p++ ) {
        value = value * 10 + ( *p - '0' );
        // Checked after each digit, so the int64 never grows past TEXTURE_VARIANT_MAX times 10
        // plus 9, however long the digit run is.
        if ( value > TEXTURE_VARIANT_MAX ) {
            *in_range = false;
            return 0;
        }
    }
    if ( negative && value != 0 ) {
        *in_range = false;
        return 0;
    }
    return (int32_t)value;
}

static int32_t WriteNotFound( MString *error, const MString *lookup_name ) {
    // Without an error text the missing name is not reported, and the call still returns SUCCESS.
    if ( error == nullptr ) {
        return SUCCESS;
    }
    if ( MStringPrintf2( true, error, MANIFEST_RESOURCE_NOT_FOUND_FORMAT, MStringText( lookup_name ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Splits "name:variant" at the last colon, looks up the part before it in the manifest and, when
// found, joins it with the variant into the extended id that selects a slot. Example: "stone:2"
// with manifest id 17 gives 17 | (2 << EXTENDED_RESOURCE_ID_SHIFT). A name not found, or an
// out-of-range variant, still returns SUCCESS: the not-found text goes into error, and *texture_id
// and *already_loaded are left untouched.
int32_t TextureManagerFindByNameOrAddNewSlot( texture_manager_t *tm, const MString *name, int32_t *texture_id,
                                              int32_t *resource_id, bool *already_loaded, MString *error ) {
    M_ASSERT( tm->manifest != nullptr );
    const char *text = MStringText( name );
    const char *colon = strrchr( text, ':' );
    MString lookup_name;
    MStringInit( &lookup_name );
    int32_t variant = 0;
    bool variant_in_range = true;
    int32_t result = SUCCESS;
    if ( colon != nullptr ) {
        variant = ParseVariant( colon + 1, &variant_in_range );
        result = MStringAppendCharsN( &lookup_name, text, (int32_t)( colon - text ) );
    } else {
        result = MStringCopy( &lookup_name, name );
    }
    if ( result != SUCCESS ) {
        MStringDestroy( &lookup_name );
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t manifest_id = ManifestGetResourceId( tm->manifest, &lookup_name );
    *resource_id = manifest_id;
    if ( manifest_id == RESOURCE_ID_INVALID || !variant_in_range ) {
        // A variant whose shift overflows names no texture either.
        result = WriteNotFound( error, &lookup_name );
        MStringDestroy( &lookup_name );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    MStringDestroy( &lookup_name );
    // The manifest id must stay below the shift so the variant bits ORed above it never overlap
    // it.
    M_ASSERT( * resource_id < ( 1 << EXTENDED_RESOURCE_ID_SHIFT ) );
    *resource_id = manifest_id | ( variant << EXTENDED_RESOURCE_ID_SHIFT );
    bool must_add_slot = false;
    bool must_load = false;
    // must_add_slot comes back true only when no slot, loaded or released, has this extended id.
    TextureManagerFindByResourceId( tm, texture_id, *resource_id, &must_add_slot, &must_load );
    if ( must_add_slot && TextureManagerAddSlot( tm, texture_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *already_loaded = !must_load;
    return SUCCESS;
}

// --- Adding textures ----------------------------------------------------------------------

// 1 + the halvings of the larger side down to 1.
static int32_t MipmapLevels( int32_t width, int32_t height ) {
    // Example: a 5 x 3 image halves 5 to 2, then to 1, giving 3 levels (5x3, 2x1, 1x1); a 1 x 1
    // image gets 1 level.
    int32_t levels = 1;
    int32_t m = width > height ? width : height;
    while ( m > 1 ) {
        m /= 2;
        levels++;
    }
    return levels;
}

int32_t TextureManagerAdd2( texture_manager_t *tm, const uint8_t *rgba_data, int32_t width, int32_t height,
                            int32_t texture_id, int32_t resource_id ) {
    managed_texture_t *managed_texture = TextureManagerSlot( tm, texture_id );
    M_ASSERT( ! managed_texture->valid_gl_texture_id );
    M_ASSERT( resource_id >= 0 );
    M_ASSERT( width > 0 && height > 0 );
    managed_texture->resource_id = resource_id;
    // The first holder is counted here; the already-loaded path of TextureManagerLoadAndAdd and
    // TextureManagerIncreaseCounter add the rest.
    managed_texture->trc_texture_usage = 1;
    managed_texture->width = width;
    managed_texture->height = height;
    managed_texture->trc_data = nullptr;
    glGenTextures( 1, &managed_texture->gl_texture_id );
    managed_texture->valid_gl_texture_id = true;
    M_ASSERT( rgba_data );
    glBindTexture( GL_TEXTURE_2D, managed_texture->gl_texture_id );
    const int32_t levels = MipmapLevels( width, height );
    // Either way every level exists before the upload, so glGenerateMipmap below can fill a
    // complete chain from level 0.
    if ( UseImmutableStorage() ) {
        glTexStorage2D( GL_TEXTURE_2D, levels, GL_RGBA8, width, height );
    } else {
        // Without immutable storage every level is specified once, down to
        // 1 x 1, so the chain is complete for the samplers' mipmap filters.
        for ( int32_t level = 0; level < levels; level++ ) {
            // Each side halves per level but stops at 1: for 5 x 3 at level 2, 5 >> 2 is 1 and 3
            // >> 2 is 0, so the level is 1 x 1.
            const int32_t w = ( width >> level ) > 0 ? ( width >> level ) : 1;
            const int32_t h = ( height >> level ) > 0 ? ( height >> level ) : 1;
            glTexImage2D( GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr );
        }
    }
    // Rows are tightly packed whatever their width.
    glPixelStorei( GL_UNPACK_ALIGNMENT, 1 );
    // Only level 0 is uploaded; the smaller levels come from glGenerateMipmap.
    glTexSubImage2D( GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba_data );
    glGenerateMipmap( GL_TEXTURE_2D );
    // Leaves the active texture unit with no 2D texture bound.
    glBindTexture( GL_TEXTURE_2D, 0 );
    GalAssertNoError();
    return SUCCESS;
}

// The size an image file declares in its header, read from the file bytes
// that the image loader left in the scratch array: a PNG's IHDR or a BMP's
// info header. False when the bytes are neither.
static bool DeclaredImageSize( const texture_manager_t *tm, uint32_t *width, uint32_t *height ) {
    // Reads at most the first 26 bytes. TextureManagerLoadAndAdd zeroes the first 32 before each
    // load, so bytes a short file never wrote stay zero.
    const uint8_t *b = (const uint8_t *)tm->image_file.elements;
    static const uint8_t png_signature[ 8 ] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    // In the PNG layout, IHDR's width and height sit at bytes 16 and 20, big-endian; the BMP info
    // header has them at bytes 18 and 22, little-endian.
    if ( memcmp( b, png_signature, 8 ) == 0 && memcmp( b + 12, "IHDR", 4 ) == 0 ) {
        *width = ( (uint32_t)b[ 16 ] << 24 ) | ( (uint32_t)b[ 17 ] << 16 ) | ( (uint32_t)b[ 18 ] << 8 ) | b[ 19 ];
        *height = ( (uint32_t)b[ 20 ] << 24 ) | ( (uint32_t)b[ 21 ] << 16 ) | ( (uint32_t)b[ 22 ] << 8 ) | b[ 23 ];
        return true;
    }
    if ( b[ 0 ] == 'B' && b[ 1 ] == 'M' ) {
        int32_t w = (int32_t)( b[ 18 ] | ( b[ 19 ] << 8 ) | ( b[ 20 ] << 16 ) | ( (uint32_t)b[ 21 ] << 24 ) );
        int32_t h = (int32_t)( b[ 22 ] | ( b[ 23 ] << 8 ) | ( b[ 24 ] << 16 ) | ( (uint32_t)b[ 25 ] << 24 ) );
        // A negative height is a top-down picture of that many rows.
        *width = w < 0 ? 0u - (uint32_t)w : (uint32_t)w;
        *height = h < 0 ? 0u - (uint32_t)h : (uint32_t)h;
        return true;
    }
    return false;
}

static int32_t WriteTooLarge( MString *error, const MString *name, uint32_t width, uint32_t height ) {
    if ( MStringPrintf2( true, error, TEXTURE_TOO_LARGE_FORMAT, MStringText( name ),
                         (unsigned long)TEXTURE_MANAGER_PIXELS_MAX, (unsigned long)width,
                         (unsigned long)height ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Resolves the name, then either counts one more holder of a texture already loaded, or decodes
// the file into the scratch arrays and uploads it into the slot found. A refusal returns SUCCESS
// with TEXTURE_ID_INVALID and a message in error; a nonzero result is a failure of the call
// itself.
int32_t TextureManagerLoadAndAdd( texture_manager_t *tm, const MString *name, int32_t *texture_id, MString *error ) {
    if ( error == nullptr ) {
        // Every caller passes a text for the problems of its files; without
        // one a missing name would leave the id unwritten and the load look
        // like a success. Refused as a name nobody can find.
        *texture_id = TEXTURE_ID_INVALID;
        return SUCCESS;
    }
    MStringEmpty( error );
    int32_t resource_id = RESOURCE_ID_INVALID;
    bool already_loaded = false;
    *texture_id = TEXTURE_ID_INVALID;
    if ( TextureManagerFindByNameOrAddNewSlot( tm, name, texture_id, &resource_id, &already_loaded, error ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A non-empty error here means the name or its variant was not found, and nothing was added.
    if ( !MStringIsEmpty( error ) ) {
        *texture_id = TEXTURE_ID_INVALID;
        return SUCCESS;
    }
    if ( already_loaded ) {
        // Already loaded: only the holder count rises, and the file is not read again.
        TextureManagerSlot( tm, *texture_id )->trc_texture_usage++;
        return SUCCESS;
    }
    M_ASSERT( * texture_id != -1 );
    const int32_t slot_id = *texture_id;
    // The header bytes are cleared first, so a file too short to have one
    // never shows the header of the file loaded before it.
    memset( tm->image_file.elements, 0, 32 );
    int32_t width = 0;
    int32_t height = 0;
    // Here a nonzero result counts as a failure, while a non-empty error with SUCCESS counts as a
    // refused file.
    if ( ImageFormatLoad( name, &tm->image_pixels, &tm->image_file, &width, &height, true, error ) != SUCCESS ) {
        *texture_id = TEXTURE_ID_INVALID;
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        // An image too large for the pixel scratch is refused by the loader
        // before it is decoded; the player is told its size all the same.
        uint32_t declared_width = 0;
        uint32_t declared_height = 0;
        // The declared size only chooses the message. When width times height exceeds
        // TEXTURE_MANAGER_PIXELS_MAX, computed in 64 bits so 65536 x 65536 cannot wrap, the
        // too-large text is written into error; otherwise the loader's text stands.
        if ( DeclaredImageSize( tm, &declared_width, &declared_height ) &&
             (uint64_t)declared_width * declared_height > TEXTURE_MANAGER_PIXELS_MAX &&
             WriteTooLarge( error, name, declared_width, declared_height ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        *texture_id = TEXTURE_ID_INVALID;
        return SUCCESS;
    }
    // A decoded image over the pixel limit is refused here as well, and the slot is left without a
    // texture.
    if ( (uint64_t)(uint32_t)width * (uint32_t)height > TEXTURE_MANAGER_PIXELS_MAX ) {
        *texture_id = TEXTURE_ID_INVALID;
        if ( WriteTooLarge( error, name, (uint32_t)width, (uint32_t)height ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // The scratch pixels are uploaded, and TextureManagerAdd2 sets the slot's holder count to 1.
    TextureManagerAdd2( tm, (const uint8_t *)tm->image_pixels.elements, width, height, slot_id, resource_id );
    return SUCCESS;
}

int32_t TextureManagerAdd( const uint8_t *rgba_data, int32_t width, int32_t height, int32_t *texture_id,
                           int32_t resource_id ) {
    // Works on the global manager and reuses a free slot of this resource id when one exists,
    // rather than always appending.
    texture_manager_t *tm = &GalSingleton.texture_manager;
    if ( TextureManagerFindOrAddAvailableSlot( tm, texture_id, resource_id ) != SUCCESS ) {
        M_ASSERT( 0 );
    }
    return TextureManagerAdd2( tm, rgba_data, width, height, *texture_id, resource_id );
}

int32_t TextureManagerAllocateAndAdd( texture_manager_t *tm, int32_t width, int32_t height, int32_t *texture_id,
                                      int32_t resource_id ) {
    M_ASSERT( width > 0 && height > 0 );
    if ( TextureManagerFindOrAddAvailableSlot( tm, texture_id, resource_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Computed in 64 bits; a size whose byte count passes UINT32_MAX is treated like a failed
    // allocation.
    const uint64_t bytes = (uint64_t)width * (uint64_t)height * 4u;
    uint8_t *pixels = bytes <= UINT32_MAX ? (uint8_t *)TrackedMalloc( (uint32_t)bytes ) : nullptr;
    if ( pixels == nullptr ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    // Pixel k of the whole buffer, not of its row: a wide texture's ramp
    // wraps inside the first row.
    const uint64_t count = (uint64_t)width * (uint64_t)height;
    for ( uint64_t k = 0; k < count; k++ ) {
        // Example: pixel 300 gets gray 44 (300 % 256) with full alpha; on a 1024-wide texture the
        // ramp repeats four times along the first row.
        pixels[ 4 * k + 0 ] = (uint8_t)( k % 256 );
        pixels[ 4 * k + 1 ] = (uint8_t)( k % 256 );
        pixels[ 4 * k + 2 ] = (uint8_t)( k % 256 );
        pixels[ 4 * k + 3 ] = 255;
    }
    if ( TextureManagerAdd2( tm, pixels, width, height, *texture_id, resource_id ) != SUCCESS ) {
        TrackedFree( pixels );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The buffer stays with the slot after the upload and is freed by TextureManagerRemove or
    // TextureManagerResizeDynamicTexture; after a failed upload it is freed at once.
    TextureManagerSlot( tm, *texture_id )->trc_data = pixels;
    return SUCCESS;
}

// --- Holding and releasing ----------------------------------------------------------------

void TextureManagerRemove( int32_t texture_id ) {
    texture_manager_t *tm = &GalSingleton.texture_manager;
    M_ASSERT( texture_id >= 0 );
    M_ASSERT( texture_id < MArraySize( & tm->managed_textures ) );
    managed_texture_t *managed_texture = TextureManagerSlot( tm, texture_id );
    M_ASSERT( managed_texture->trc_texture_usage > 0 );
    // The slot itself stays in the table with its resource id, so ids held elsewhere keep naming
    // the same slot and a later request for that resource can reuse it.
    managed_texture->trc_texture_usage--;
    if ( managed_texture->trc_texture_usage > 0 ) {
        return;
    }
    if ( managed_texture->valid_gl_texture_id ) {
        glDeleteTextures( 1, &managed_texture->gl_texture_id );
        managed_texture->valid_gl_texture_id = false;
    }
    if ( managed_texture->trc_data != nullptr ) {
        TrackedFree( managed_texture->trc_data );
        managed_texture->trc_data = nullptr;
    }
}

void TextureManagerIncreaseCounter( int32_t texture_id ) {
    texture_manager_t *tm = &GalSingleton.texture_manager;
    M_ASSERT( texture_id >= 0 );
    M_ASSERT( texture_id < MArraySize( & tm->managed_textures ) );
    TextureManagerSlot( tm, texture_id )->trc_texture_usage++;
}

// Binds to the active unit's 2D target; the slot must already hold a texture.
void TextureManagerBindTexture( int32_t texture_id ) {
    texture_manager_t *tm = &GalSingleton.texture_manager;
    managed_texture_t *managed_texture = TextureManagerSlot( tm, texture_id );
    M_ASSERT( managed_texture->valid_gl_texture_id );
    glBindTexture( GL_TEXTURE_2D, managed_texture->gl_texture_id );
}

// Replaces the texture of a slot that has a single holder with a new gray-ramp texture of the new
// size, keeping its id. Releasing the slot first, with no GL texture and a zero count, lets the
// search in TextureManagerAllocateAndAdd pick this same slot again. The final assert checks that
// no earlier free slot of the same resource was taken instead.
int32_t TextureManagerResizeDynamicTexture( int32_t texture_id, int32_t width, int32_t height ) {
    texture_manager_t *tm = &GalSingleton.texture_manager;
    managed_texture_t *managed_texture = TextureManagerSlot( tm, texture_id );
    M_ASSERT( managed_texture->trc_texture_usage == 1 );
    M_ASSERT( managed_texture->valid_gl_texture_id == true );
    glDeleteTextures( 1, &managed_texture->gl_texture_id );
    managed_texture->valid_gl_texture_id = false;
    TrackedFree( managed_texture->trc_data );
    managed_texture->trc_data = nullptr;
    // Released: the slot is found again for its resource.
    managed_texture->trc_texture_usage = 0;
    const int32_t old_texture_id = texture_id;
    if ( TextureManagerAllocateAndAdd( tm, width, height, &texture_id, managed_texture->resource_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( texture_id == old_texture_id );
    return SUCCESS;
}
