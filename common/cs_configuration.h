// Configuration files: a settings file held whole in memory as one JSON object.
// The program inserts its defaults, reads the file over them (members of the
// file replace the defaults they name, unknown keys are kept at the end) and
// writes the whole object back.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_json.h"
#include "cs_marray.h"
#include "cs_mstring.h"

struct Configuration {
    MString file_path;     // "<folder>/<file name>"
    JsonValue json_value;  // undefined until configured, then an object
};

extern const ClassMethods configuration_class_methods;

void ConfigurationInit( Configuration *configuration );
int32_t ConfigurationCreate( Configuration *configuration );
void ConfigurationDestroy( Configuration *configuration );
int32_t ConfigurationCopy( Configuration *target, const Configuration *source );
int32_t ConfigurationMemorySize( const Configuration *configuration );
// A configuration travels only as its file: these write or read the path and
// then refuse (a fatal assertion, a cleared valid flag).
int32_t ConfigurationSerialize( const Configuration *configuration, MArray *bytes );
int32_t ConfigurationDeserialize( Configuration *configuration, const MArray *bytes, int32_t *cursor, bool *valid );
// Different paths are unequal; comparing two of the same path is a bug.
bool ConfigurationIsEqual( const Configuration *a, const Configuration *b );

// Sets the path and makes the settings an empty object, ready for the defaults.
// Configuring twice is a fatal assertion.
int32_t ConfigurationConfigure( Configuration *configuration, const MString *folder, const char *file_name );
// Reads the file over the defaults. A missing file sets file_missing and writes
// "could not open '%s'"; a broken one writes "error when loading JSON from '%s'"
// and leaves the settings as they were before the read; a member whose type
// differs from its default keeps the default and writes "unexpected type ...".
// unreadable (may be NULL) tells a file that exists but is no JSON document
// from the reports a readable file leaves (a member of the wrong type).
int32_t ConfigurationLoad( Configuration *configuration, MString *error, bool *file_missing,
                           bool *unreadable = nullptr );
// Writes the whole object, replacing the file only once it is complete.
int32_t ConfigurationSave( const Configuration *configuration, MString *error );

// The typed getters of a configured object. A missing key writes "key '%s' not
// found", a member of another type "unexpected type for key '%s' (expected
// '%s', found '%s')" into the optional error text; the value is then left as
// it was and the call still succeeds. Numbers are returned as stored (whole
// numbers as they are written). 0/1.
int32_t ConfigurationGetBool( const Configuration *configuration, const char *key, bool *value, MString *error );
int32_t ConfigurationGetInteger( const Configuration *configuration, const char *key, int32_t *value,
                                 MString *error );
int32_t ConfigurationGetString( const Configuration *configuration, const char *key, MString *value,
                                MString *error );
