// Sigilcode source through the compilation driver into a fresh core parser,
// then every entry point it defines run on the base instructions.
#include "sigil_host.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    SigilHostUp();
    SigilParser core, scratch;
    FuzzText error;
    int32_t entry = 0;
    if ( ParserAppend( &core.p, nullptr, &scratch.p, (const char *)data, (int32_t)size, "fuzz", 0, &entry, nullptr,
                       &error.s ) != SUCCESS ) {
        fprintf( stderr, "%s\n", ErrorText() );
        abort();
    }
    if ( MStringIsEmpty( &error.s ) ) {
        SigilRunScripts( &core.p, nullptr, false );
    }
    return 0;
}
