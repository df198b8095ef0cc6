// Configuration files.
#include "cs_configuration.h"

#include "cs_error.h"

// Module name for this file's error traces.
static const error_module_t error_module[] = { "common\\cs_configuration.cpp" };

// Lets generic containers handle a Configuration through these functions. The entries must stay in
// the ClassMethods slot order, which is why the dump slot is filled with NULL rather than dropped.
const ClassMethods configuration_class_methods = {
    CLASS_METHOD( initializer, ConfigurationInit ),
    CLASS_METHOD( constructor, ConfigurationCreate ),
    CLASS_METHOD( destructor, ConfigurationDestroy ),
    CLASS_METHOD( serializer, ConfigurationSerialize ),
    CLASS_METHOD( deserializer, ConfigurationDeserialize ),
    CLASS_METHOD( copy_operator, ConfigurationCopy ),
    NULL,  // no dump of its own: containers write its label alone
    CLASS_METHOD( comparator, ConfigurationIsEqual ),
    CLASS_METHOD( memory_size, ConfigurationMemorySize ),
};

// Only puts both members into their initial state. The settings stay undefined until
// ConfigurationConfigure, and Create leaves the path untouched.
void ConfigurationInit( Configuration *configuration ) {
    MStringInit( &configuration->file_path );
    JsonValueInit( &configuration->json_value );
}

int32_t ConfigurationCreate( Configuration *configuration ) {
    return JsonValueCreate( &configuration->json_value );
}

void ConfigurationDestroy( Configuration *configuration ) {
    MStringDestroy( &configuration->file_path );
    JsonValueDestroy( &configuration->json_value );
}

// With a NULL source, only the path is copied (from NULL) and the target's settings are kept as
// they are. Any failure returns 1 with a trace pushed, possibly after the path has already been
// replaced.
int32_t ConfigurationCopy( Configuration *target, const Configuration *source ) {
    int32_t result = source == NULL ? MStringCopy( &target->file_path, NULL )
                                    : MStringCopy( &target->file_path, &source->file_path );
    if ( result == SUCCESS && source != NULL ) {
        result = JsonValueCopy( &target->json_value, &source->json_value );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConfigurationMemorySize( const Configuration *configuration ) {
    // Counts the record without its embedded JsonValue, whose share comes from
    // JsonValueMemorySize, plus the path's size_max when that is positive; a size_max of 0 or
    // below adds nothing.
    return (int32_t)sizeof( Configuration ) - (int32_t)sizeof( JsonValue ) +
           ( configuration->file_path.size_max > 0 ? configuration->file_path.size_max : 0 ) +
           JsonValueMemorySize( &configuration->json_value );
}

int32_t ConfigurationSerialize( const Configuration *configuration, MArray *bytes ) {
    if ( MStringSerialize( &configuration->file_path, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The settings themselves have no serialized form.
    M_ASSERT( configuration == NULL );
    return SUCCESS;
}

int32_t ConfigurationDeserialize( Configuration *configuration, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MStringDeserialize( &configuration->file_path, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *valid = false;
    // The cursor now stands past the path, but *valid has been cleared, so the caller drops the
    // record.
    return SUCCESS;
}

bool ConfigurationIsEqual( const Configuration *a, const Configuration *b ) {
    if ( !MStringIsEqual( &a->file_path, &b->file_path ) ) {
        return false;
    }
    // Reaching here means both paths are equal, and the assertion turns that into a fatal error.
    M_ASSERT( !MStringIsEqual( &a->file_path, &b->file_path ) );
    return true;
}

int32_t ConfigurationConfigure( Configuration *configuration, const MString *folder, const char *file_name ) {
    // A second call finds the settings already an object and fails this assertion.
    M_ASSERT( configuration->json_value.type == JSON_VALUE_TYPE_UNDEFINED );
    if ( MStringPrintf2( true, &configuration->file_path, "%s/%s", MStringText( folder ), file_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    JsonValueCreate( &configuration->json_value );
    // Load and Save assert this object type, so both need Configure first.
    configuration->json_value.type = JSON_VALUE_TYPE_OBJECT;
    return SUCCESS;
}

int32_t ConfigurationLoad( Configuration *configuration, MString *error, bool *file_missing, bool *unreadable ) {
    M_ASSERT( configuration->json_value.type == JSON_VALUE_TYPE_OBJECT );
    // A broken file must not leave half of its members over the defaults: the
    // settings read before the fault are dropped and the earlier ones stand.
    JsonValue defaults;
    // The saved copy must be initialised and created before JsonValueCopy can fill it.
    JsonValueInit( &defaults );
    JsonValueCreate( &defaults );
    int32_t error_type = JSON_ERROR_NONE;
    // If this copy fails, the file is not read at all and the call returns 1.
    int32_t result = JsonValueCopy( &defaults, &configuration->json_value );
    if ( result == SUCCESS ) {
        result = JsonValueRead( &configuration->json_value, &configuration->file_path, error, file_missing,
                                &error_type );
    }
    // A parse error reported by the read restores the saved settings: a file that sets two members
    // and then breaks off has those two members undone.
    if ( result == SUCCESS && error_type != JSON_ERROR_NONE ) {
        result = JsonValueCopy( &configuration->json_value, &defaults );
    }
    // The saved copy is destroyed on every path, before any result is reported.
    JsonValueDestroy( &defaults );
    // True only when the read failed to parse and the restore then succeeded; any call that
    // returns 1 leaves it false.
    if ( unreadable != nullptr ) {
        *unreadable = result == SUCCESS && error_type != JSON_ERROR_NONE;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConfigurationSave( const Configuration *configuration, MString *error ) {
    // Writes to the path set by Configure; the assertion catches a save before Configure.
    M_ASSERT( configuration->json_value.type == JSON_VALUE_TYPE_OBJECT );
    if ( JsonValueWrite( &configuration->json_value, &configuration->file_path, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConfigurationGetBool( const Configuration *configuration, const char *key, bool *value, MString *error ) {
    const JsonValue *member = NULL;
    // member comes back NULL when the key is absent or of another type, and *value is then left as
    // it was.
    if ( JsonObjectGetTypedMember( &configuration->json_value, key, JSON_VALUE_TYPE_TRUE, true, &member, error ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( member != NULL ) {
        *value = member->type == JSON_VALUE_TYPE_TRUE;
    }
    return SUCCESS;
}

int32_t ConfigurationGetInteger( const Configuration *configuration, const char *key, int32_t *value,
                                 MString *error ) {
    // The lookup, the type check and the conversion all happen inside JsonObjectGetNumberFX; this
    // only adds the trace on failure.
    if ( JsonObjectGetNumberFX( &configuration->json_value, key, value, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConfigurationGetString( const Configuration *configuration, const char *key, MString *value,
                                MString *error ) {
    const JsonValue *member = NULL;
    if ( JsonObjectGetTypedMember( &configuration->json_value, key, JSON_VALUE_TYPE_STRING, true, &member, error ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( member == NULL ) {
        return SUCCESS;
    }
    int32_t length = 0;
    const char *text = JsonValueGetText( member, &length );
    // Emptied first, so the old text is replaced rather than extended; an empty member leaves
    // value empty, since nothing is appended for length 0.
    MStringEmpty( value );
    if ( length > 0 && MStringAppendCharsN( value, text, length ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
