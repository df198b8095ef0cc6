// JSON text: the reader over a document in memory, then what a reader's
// caller does with a tree it accepted (copy, measure, write back, read again).
#include <cstdlib>
#include <cstring>

#include "cs_json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    JsonValue doc;
    JsonValueInit( &doc );
    JsonValueCreate( &doc );
    doc.type = JSON_VALUE_TYPE_OBJECT;
    FuzzText error;
    int32_t error_type = JSON_ERROR_NONE;
    if ( JsonValueReadText( &doc, (const char *)data, (uint32_t)size, "fuzz", &error.s, &error_type ) != SUCCESS ) {
        abort();
    }
    if ( error_type == JSON_ERROR_NONE ) {
        JsonValue copy;
        JsonValueInit( &copy );
        JsonValueCreate( &copy );
        if ( JsonValueCopy( &copy, &doc ) != SUCCESS ) {
            abort();
        }
        JsonValueMemorySize( &copy );
        FuzzText text, write_error;
        if ( JsonValueToString( &doc, &text.s, &write_error.s ) != SUCCESS ) {
            abort();
        }
        // What the writer wrote, the reader takes back without complaint.
        if ( MStringLengthChars( &write_error.s ) == 0 ) {
            JsonValue again;
            JsonValueInit( &again );
            JsonValueCreate( &again );
            again.type = JSON_VALUE_TYPE_OBJECT;
            FuzzText again_error;
            int32_t again_type = JSON_ERROR_NONE;
            const char *chars = MStringText( &text.s );
            if ( JsonValueReadText( &again, chars, (uint32_t)strlen( chars ), "fuzz again", &again_error.s,
                                    &again_type ) != SUCCESS ||
                 again_type != JSON_ERROR_NONE ) {
                abort();
            }
            JsonValueDestroy( &again );
        }
        JsonValueDestroy( &copy );
    }
    JsonValueDestroy( &doc );
    return 0;
}
