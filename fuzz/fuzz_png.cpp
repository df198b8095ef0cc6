// PNG files through the image loader.
#include "image_load.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzImageLoad( "fuzz.png", data, size );
    return 0;
}
