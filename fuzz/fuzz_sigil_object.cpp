// Sigilcode source through the compilation driver into an entity's own
// parser behind a core library, then its entry points run in both spaces.
#include "sigil_host.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    SigilHostUp();
    SigilParser core, local, scratch;
    SigilLoadCore( &core.p );
    FuzzText error;
    int32_t entry = 0;
    if ( ParserAppend( &core.p, &local.p, &scratch.p, (const char *)data, (int32_t)size, "fuzz", 0, &entry, nullptr,
                       &error.s ) != SUCCESS ) {
        fprintf( stderr, "%s\n", ErrorText() );
        abort();
    }
    if ( MStringIsEmpty( &error.s ) ) {
        SigilRunScripts( &core.p, &local.p, true );
    }
    return 0;
}
