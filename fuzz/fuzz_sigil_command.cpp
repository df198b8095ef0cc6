// One-line commands through the interactive path into an entity's parser
// behind a core library, then the one-shot script run and removed as the
// host does.
#include "sigil_host.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    SigilHostUp();
    SigilParser core, local, scratch;
    SigilLoadCore( &core.p );
    FuzzText command( (const char *)data, size );
    FuzzText error;
    int32_t entry = 0;
    if ( ParserAppendInteractive( &core.p, &local.p, &scratch.p, &command.s, &entry, nullptr, &error.s ) !=
         SUCCESS ) {
        fprintf( stderr, "%s\n", ErrorText() );
        abort();
    }
    if ( MStringIsEmpty( &error.s ) && entry != 0 ) {
        SigilRun( &core.p, &local.p, entry, ACTION_ON_RETURN_REMOVE_SCRIPT );
    }
    return 0;
}
