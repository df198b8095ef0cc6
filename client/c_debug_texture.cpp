/*
 * Paints a test pattern into a managed texture's pixel copy. DebugTextureCreate and
 * DebugTextureResize first have the texture manager make or resize the slot, then fill it, since
 * the pattern depends on the width and height.
 */
#include "c_debug_texture.h"

#include "c_gal.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_manifest.h"

static const error_module_t error_module[] = { "client\\c_debug_texture.cpp", "Error adding debug texture." };

void DebugTextureFill( int32_t texture_id ) {
    managed_texture_t *slot = TextureManagerSlot( &GalSingleton.texture_manager, texture_id );
    M_ASSERT( slot->trc_data != NULL );
    const int32_t width = slot->width;
    const int32_t height = slot->height;
    uint8_t *pixel = slot->trc_data;
    for ( int32_t y = 0; y < height; y++ ) {
        for ( int32_t x = 0; x < width; x++, pixel += 4 ) {
            // Cells are 32 pixels wide; every fourth cell column and every fourth cell row is a
            // band.
            const int32_t cx = x / 32;
            const int32_t cy = y / 32;
            const bool band_x = cx % 4 == 0;
            const bool band_y = cy % 4 == 0;
            uint8_t r, g, b;
            if ( band_x || band_y ) {
                // Where two bands cross, the stripe follows x + y, which gives the checkered
                // crossing.
                const int32_t stripe = band_x && band_y ? x + y : band_x ? x : y;
                r = g = b = ( stripe % 2 ) != 0 ? 255 : 0;
            } else {
                // Widened to 64 bits before the multiply; x below width keeps the value under 255,
                // e.g. x = 64 of 256 gives 63.
                r = (uint8_t)( 255 * (int64_t)x / width );
                g = (uint8_t)( 255 * (int64_t)y / height );
                b = ( ( cx + cy ) % 2 ) != 0 ? 255 : 0;
            }
            pixel[ 0 ] = r;
            pixel[ 1 ] = g;
            pixel[ 2 ] = b;
            pixel[ 3 ] = 255;
        }
    }
}

int32_t DebugTextureCreate( int32_t width, int32_t height, int32_t *texture_id ) {
    if ( TextureManagerAllocateAndAdd( &GalSingleton.texture_manager, width, height, texture_id,
                                       RESOURCE_ID_DEBUG_TEXTURE ) != SUCCESS ) {
        ERROR_PUSH( 100 );
        return 1;
    }
    DebugTextureFill( *texture_id );
    return SUCCESS;
}

int32_t DebugTextureResize( int32_t texture_id, int32_t width, int32_t height ) {
    if ( TextureManagerResizeDynamicTexture( texture_id, width, height ) != SUCCESS ) {
        ERROR_PUSH( 100 );
        return 1;
    }
    DebugTextureFill( texture_id );
    return SUCCESS;
}
