// Binary glTF files through the model importer, with and without room for
// the textures, as the model loader and the tools call it.
#include <cstdlib>
#include <vector>

#include "cs_model_format_gltf.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    const std::string written = FuzzWriteFile( "fuzz.glb", data, size );
    FuzzText path( written.data(), written.size() );
    static std::vector<uint8_t> pixels( 1024 * 1024 );
    for ( bool with_pixels : { true, false } ) {
        GltfSimpleScene scene;
        GltfSimpleSceneInit( &scene );
        GltfSimpleSceneCreate( &scene );
        triangle_group_t group;
        triangle_group_tInit( &group );
        triangle_group_tCreate( &group );
        FuzzText error;
        if ( GltfLoad( &path.s, with_pixels ? pixels.data() : nullptr, with_pixels ? (int64_t)pixels.size() : 0,
                       &scene, &group, &error.s ) != SUCCESS ) {
            abort();
        }
        triangle_group_tDestroy( &group );
        GltfSimpleSceneDestroy( &scene );
    }
    return 0;
}
