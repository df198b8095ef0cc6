// The image targets' common step: the input as a file of that extension,
// loaded through ImageFormatLoad with a file buffer of the caller's, as the
// texture loader does, in both output layouts.
#pragma once

#include <cstdlib>
#include <string>

#include "cs_image_format.h"
#include "fuzz_support.h"

// Room granted to the loader: an image that needs more is refused with a
// message, which is part of what is tested.
#define FUZZ_IMAGE_PIXEL_ROOM ( 4 * 1024 * 1024 )
#define FUZZ_IMAGE_FILE_ROOM ( 1024 * 1024 )

inline void FuzzImageLoad( const char *file_name, const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    const std::string written = FuzzWriteFile( file_name, data, size );
    FuzzText path( written.data(), written.size() );
    // Made once: the loader never changes the room it is given.
    static MArray pixels, file_buffer;
    static bool made = false;
    if ( !made ) {
        made = true;
        MArrayCreate( &pixels, 1, nullptr );
        MArrayCreate( &file_buffer, 1, nullptr );
        if ( MArrayAppendManyEmpty( &pixels, FUZZ_IMAGE_PIXEL_ROOM ) != SUCCESS ||
             MArrayAppendManyEmpty( &file_buffer, FUZZ_IMAGE_FILE_ROOM ) != SUCCESS ) {
            abort();
        }
    }
    for ( bool rgba : { true, false } ) {
        FuzzText error;
        int32_t width = 0, height = 0;
        if ( ImageFormatLoad( &path.s, &pixels, &file_buffer, &width, &height, rgba, &error.s ) != SUCCESS ) {
            abort();
        }
    }
}
