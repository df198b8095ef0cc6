// A configuration file read over its defaults, then written back, as the
// client and the server do with theirs at start-up.
#include <cstdlib>

#include "cs_configuration.h"
#include "fuzz_support.h"

// Runs the fuzzer's bytes as a configuration file: the file is written to the temporary folder and
// configured, defaults of every JSON kind are put in, then ConfigurationLoad reads the file over
// them and ConfigurationSave writes the result back. Any return other than SUCCESS from configure,
// load or save aborts.
extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    FuzzWriteFile( "fuzz_config.json", data, size );
    Configuration config;
    ConfigurationInit( &config );
    ConfigurationCreate( &config );
    FuzzText folder( FuzzTempDir().data(), FuzzTempDir().size() );
    if ( ConfigurationConfigure( &config, &folder.s, "fuzz_config.json" ) != SUCCESS ) {
        abort();
    }
    // One default of every kind a file may try to replace with another kind.
    JsonValue *json = &config.json_value;
    // list and inner are an empty array and an empty object handed to the inserts for the servers
    // and keys defaults; both are destroyed once all the inserts are done.
    JsonValue list;
    JsonValueInit( &list );
    JsonValueCreate( &list );
    list.type = JSON_VALUE_TYPE_ARRAY;
    JsonValue inner;
    JsonValueInit( &inner );
    JsonValueCreate( &inner );
    inner.type = JSON_VALUE_TYPE_OBJECT;
    // The fourth argument carries a number default and is -1 for every other kind; the fifth
    // carries the string, the sixth the array or object value.
    JsonModifyOrInsertElementFX( json, "mouse_sensitivity", JSON_VALUE_TYPE_NUMBER, 10, nullptr, nullptr );
    JsonModifyOrInsertElementFX( json, "mouse_invert_y_axis", JSON_VALUE_TYPE_FALSE, -1, nullptr, nullptr );
    JsonModifyOrInsertElementFX( json, "fullscreen", JSON_VALUE_TYPE_TRUE, -1, nullptr, nullptr );
    JsonModifyOrInsertElementFX( json, "player_name", JSON_VALUE_TYPE_STRING, -1, "Wanderer", nullptr );
    JsonModifyOrInsertElementFX( json, "fog", JSON_VALUE_TYPE_NUMBER, 2048, nullptr, nullptr );
    JsonModifyOrInsertElementFX( json, "servers", JSON_VALUE_TYPE_ARRAY, -1, nullptr, &list );
    JsonModifyOrInsertElementFX( json, "keys", JSON_VALUE_TYPE_OBJECT, -1, nullptr, &inner );
    JsonModifyOrInsertElementFX( json, "last_world", JSON_VALUE_TYPE_NULL, -1, nullptr, nullptr );
    JsonValueDestroy( &list );
    JsonValueDestroy( &inner );

    FuzzText error;
    // missing is filled in by the load and never read here, so either value passes.
    bool missing = false;
    if ( ConfigurationLoad( &config, &error.s, &missing ) != SUCCESS ) {
        abort();
    }
    FuzzText save_error;
    if ( ConfigurationSave( &config, &save_error.s ) != SUCCESS ) {
        abort();
    }
    // The result is discarded; the call is made only to run the measuring over whatever the file
    // left in the configuration.
    ConfigurationMemorySize( &config );
    ConfigurationDestroy( &config );
    return 0;
}
