// List files: one name per line, as the manifest, the model list, the
// instruction categories and the script libraries are written.
#include <cstdlib>

#include "cs_marray_string.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    const std::string written = FuzzWriteFile( "list.lst", data, size );
    FuzzText path( written.data(), written.size() );
    MArray lines;
    MArrayCreate( &lines, sizeof( MString ), &mstring_class_methods );
    bool read = false;
    if ( MArrayStringAppendFromFile( &lines, &path.s, &read ) != SUCCESS ) {
        abort();
    }
    for ( int32_t i = 0; i < lines.nb_elements; i++ ) {
        MArrayStringFind( &lines, &MARRAY_AT( &lines, MString, i ) );
    }
    MArrayDestroy( &lines );
    return 0;
}
