#include "c_client_configuration.h"

#include <cstring>

#include "c_gal.h"
#include "c_main.h"
#include "cs_error.h"
#include "cs_json.h"
#include "cs_uuid.h"

static const error_module_t error_module[] = { "client\\c_client_configuration.cpp" };

#define KEY_VIDEO_FULLSCREEN "video_fullscreen"
#define KEY_VIDEO_WIDTH "video_width"
#define KEY_VIDEO_HEIGHT "video_height"
#define KEY_VIDEO_FREQUENCY "video_frequency"
#define KEY_MOUSE_INVERT_Y_AXIS "mouse_invert_y_axis"
#define KEY_MOUSE_SENSITIVITY "mouse_sensitivity"
#define KEY_FIELD_OF_VIEW "field_of_view"
#define KEY_TUTORIAL_001_CONTROLS_SEEN "tutorial_001_controls_seen"
#define KEY_INSTALLATION_ID "installation_id"
#define KEY_ANONYMOUS_ID "anonymous_id"

void ClientConfigurationValuesInit( ClientConfigurationValues *values ) {
    MStringInit( &values->installation_id );
    MStringInit( &values->anonymous_id );
}

void ClientConfigurationValuesDestroy( ClientConfigurationValues *values ) {
    MStringDestroy( &values->installation_id );
    MStringDestroy( &values->anonymous_id );
}

static int32_t InsertBool( Configuration *configuration, const char *key, bool value ) {
    MString key_text;
    MString problem;
    MStringInit( &key_text );
    MStringInit( &problem );
    int32_t result = MStringCopyChars( &key_text, key );
    if ( result == SUCCESS ) {
        result = JsonObjectModifyOrInsertBoolean( &configuration->json_value, &key_text, value, &problem );
    }
    // The defaults go into an empty object: nothing can stand in the way.
    M_ASSERT( result != SUCCESS || MStringIsEmpty( &problem ) );
    MStringDestroy( &key_text );
    MStringDestroy( &problem );
    return result;
}

static int32_t InsertNumber( Configuration *configuration, const char *key, int32_t value ) {
    return JsonModifyOrInsertElementFX( &configuration->json_value, key, JSON_VALUE_TYPE_NUMBER, value, NULL, NULL );
}

static int32_t InsertNewIdentifier( Configuration *configuration, const char *key, uint32_t *random_state ) {
    const Uuid uuid = UuidGenerate( random_state );
    MString text;
    MStringInit( &text );
    int32_t result = UuidToMString( &text, &uuid );
    if ( result == SUCCESS ) {
        result = JsonModifyOrInsertElementFX( &configuration->json_value, key, JSON_VALUE_TYPE_STRING, -1,
                                              MStringText( &text ), NULL );
    }
    MStringDestroy( &text );
    return result;
}

int32_t ClientConfigurationSetDefaults( Configuration *configuration, const MString *folder ) {
    if ( ConfigurationConfigure( configuration, folder, CLIENT_CONFIGURATION_FILE_NAME ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const video_mode_t *mode = &client.video_modes.default_mode;
    uint32_t random_state[ 4 ];
    RandomStateSeedFromTime( random_state );
    if ( InsertBool( configuration, KEY_VIDEO_FULLSCREEN, true ) != SUCCESS ||
         InsertNumber( configuration, KEY_VIDEO_WIDTH, mode->width ) != SUCCESS ||
         InsertNumber( configuration, KEY_VIDEO_HEIGHT, mode->height ) != SUCCESS ||
         InsertNumber( configuration, KEY_VIDEO_FREQUENCY, mode->frequency ) != SUCCESS ||
         InsertBool( configuration, KEY_MOUSE_INVERT_Y_AXIS, false ) != SUCCESS ||
         InsertNumber( configuration, KEY_MOUSE_SENSITIVITY, CLIENT_CONFIGURATION_DEFAULT_MOUSE_SENSITIVITY ) !=
             SUCCESS ||
         InsertNumber( configuration, KEY_FIELD_OF_VIEW, CLIENT_CONFIGURATION_DEFAULT_FIELD_OF_VIEW ) != SUCCESS ||
         InsertBool( configuration, KEY_TUTORIAL_001_CONTROLS_SEEN, false ) != SUCCESS ||
         InsertNewIdentifier( configuration, KEY_INSTALLATION_ID, random_state ) != SUCCESS ||
         InsertNewIdentifier( configuration, KEY_ANONYMOUS_ID, random_state ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One key into its field: a report (which only a bug could cause, as loading
// and the setters keep every key's type) gives the field its default instead
// of ending the game.
static int32_t ReadBool( const char *key, bool fallback, uint8_t *field ) {
    MString problem;
    MStringInit( &problem );
    bool value = fallback;
    int32_t result = ConfigurationGetBool( &client.configuration, key, &value, &problem );
    *field = ( MStringIsEmpty( &problem ) ? value : fallback ) ? 1 : 0;
    MStringDestroy( &problem );
    return result;
}

static int32_t ReadInteger( const char *key, int32_t fallback, int32_t *field ) {
    MString problem;
    MStringInit( &problem );
    int32_t value = fallback;
    int32_t result = ConfigurationGetInteger( &client.configuration, key, &value, &problem );
    *field = MStringIsEmpty( &problem ) ? value : fallback;
    MStringDestroy( &problem );
    return result;
}

static int32_t ReadString( const char *key, MString *field ) {
    MString problem;
    MStringInit( &problem );
    int32_t result = ConfigurationGetString( &client.configuration, key, field, &problem );
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
        MStringEmpty( field );
    }
    MStringDestroy( &problem );
    return result;
}

// A number back into the object, unless the key holds another type (which
// the JSON layer would take for a bug): that key keeps what it holds.
static int32_t WriteBackNumber( const char *key, int32_t value ) {
    const JsonValue *existing = JsonObjectGetMember( &client.configuration.json_value, key );
    if ( existing != NULL && existing->type != JSON_VALUE_TYPE_NUMBER ) {
        return SUCCESS;
    }
    return InsertNumber( &client.configuration, key, value );
}

int32_t ClientConfigurationQuickUpdate( void ) {
    ClientConfigurationValues *values = &client.configuration_values;
    const video_mode_t *mode = &client.video_modes.default_mode;
    if ( ReadBool( KEY_VIDEO_FULLSCREEN, true, &values->video_fullscreen ) != SUCCESS ||
         ReadInteger( KEY_VIDEO_WIDTH, mode->width, &values->video_width ) != SUCCESS ||
         ReadInteger( KEY_VIDEO_HEIGHT, mode->height, &values->video_height ) != SUCCESS ||
         ReadInteger( KEY_VIDEO_FREQUENCY, mode->frequency, &values->video_frequency ) != SUCCESS ||
         ReadBool( KEY_MOUSE_INVERT_Y_AXIS, false, &values->mouse_invert_y_axis ) != SUCCESS ||
         ReadInteger( KEY_MOUSE_SENSITIVITY, CLIENT_CONFIGURATION_DEFAULT_MOUSE_SENSITIVITY,
                      &values->mouse_sensitivity ) != SUCCESS ||
         ReadInteger( KEY_FIELD_OF_VIEW, CLIENT_CONFIGURATION_DEFAULT_FIELD_OF_VIEW, &values->field_of_view ) !=
             SUCCESS ||
         ReadBool( KEY_TUTORIAL_001_CONTROLS_SEEN, false, &values->tutorial_001_controls_seen ) != SUCCESS ||
         ReadString( KEY_INSTALLATION_ID, &values->installation_id ) != SUCCESS ||
         ReadString( KEY_ANONYMOUS_ID, &values->anonymous_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 0 or 180 degrees make no projection at all, and past 180 the world
    // turns upside down: a value typed on the console or edited into the file
    // is held to the options' range, in the object too, so the file keeps a
    // sane one once something saves.
    const int32_t asked_field_of_view = values->field_of_view;
    if ( values->field_of_view < CLIENT_CONFIGURATION_FIELD_OF_VIEW_MIN ) {
        values->field_of_view = CLIENT_CONFIGURATION_FIELD_OF_VIEW_MIN;
    } else if ( values->field_of_view > CLIENT_CONFIGURATION_FIELD_OF_VIEW_MAX ) {
        values->field_of_view = CLIENT_CONFIGURATION_FIELD_OF_VIEW_MAX;
    }
    if ( values->field_of_view != asked_field_of_view &&
         WriteBackNumber( KEY_FIELD_OF_VIEW, values->field_of_view ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The 3D view takes a new field of view at once, at the size it is drawn
    // at now; the frame puts the matrix into the uniform block before its 3D
    // passes. Before the first size (creation) the resize sets it up.
    if ( GalSingleton.width > 0 && GalSingleton.height > 0 ) {
        GalSetResolutionMatrices( GalSingleton.width, GalSingleton.height, values->field_of_view );
    }
    if ( VideoModesFindFamilyIndex( &client.video_modes, values->video_width, values->video_height,
                                    values->video_frequency ) >= 0 ) {
        return SUCCESS;
    }
    // A mode this display lacks (a file from another machine, a monitor
    // changed): the default mode, in the object too, but the file keeps its
    // own until something saves.
    values->video_width = mode->width;
    values->video_height = mode->height;
    values->video_frequency = mode->frequency;
    if ( WriteBackNumber( KEY_VIDEO_WIDTH, mode->width ) != SUCCESS ||
         WriteBackNumber( KEY_VIDEO_HEIGHT, mode->height ) != SUCCESS ||
         WriteBackNumber( KEY_VIDEO_FREQUENCY, mode->frequency ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A setter's report fails the call with its text on the trace.
static int32_t ClientConfigurationReport( const MString *error, const char *function, uint16_t line ) {
    ErrorAppendTraceEntry( MStringText( error ), error_module[ 0 ], function, line );
    return 1;
}

// A key the file could not read back (the JSON reader takes texts of at most
// 319 bytes) is refused before it reaches the object. true when refused.
static bool ClientConfigurationKeyTooLong( const char *key, MString *error, int32_t *result ) {
    *result = SUCCESS;
    if ( strlen( key ) <= JSON_STRING_LENGTH_MAX ) {
        return false;
    }
    if ( error != NULL ) {
        MStringQuoted quoted;
        *result = MStringPrintf2( true, error, "key '%s' is too long", MStringQuoteChars( key, &quoted ) );
    }
    return true;
}

int32_t ClientConfigurationSetBool( const char *key, bool value, MString *error ) {
    int32_t refused = SUCCESS;
    if ( ClientConfigurationKeyTooLong( key, error, &refused ) ) {
        if ( refused != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return error != NULL ? ClientConfigurationReport( error, __func__, (uint16_t)__LINE__ ) : SUCCESS;
    }
    // No settings object (none loaded yet): nothing to change, and the JSON
    // layer would take it for a bug.
    if ( client.configuration.json_value.type != JSON_VALUE_TYPE_OBJECT ) {
        if ( error == NULL ) {
            return SUCCESS;
        }
        if ( MStringCopyChars( error, "the configuration is not loaded" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return ClientConfigurationReport( error, __func__, (uint16_t)__LINE__ );
    }
    MString key_text;
    MStringInit( &key_text );
    int32_t result = MStringCopyChars( &key_text, key );
    if ( result == SUCCESS ) {
        result = JsonObjectModifyOrInsertBoolean( &client.configuration.json_value, &key_text, value, error );
    }
    MStringDestroy( &key_text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( error != NULL && !MStringIsEmpty( error ) ) {
        return ClientConfigurationReport( error, __func__, (uint16_t)__LINE__ );
    }
    if ( ClientConfigurationQuickUpdate() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ClientConfigurationSetInteger( const char *key, int32_t value, MString *error ) {
    int32_t refused = SUCCESS;
    if ( ClientConfigurationKeyTooLong( key, error, &refused ) ) {
        if ( refused != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return error != NULL ? ClientConfigurationReport( error, __func__, (uint16_t)__LINE__ ) : SUCCESS;
    }
    // The JSON layer would take a change of a key's type for a bug of ours;
    // it is the script's mistake, refused here as the true/false setter does.
    const JsonValue *existing = JsonObjectGetMember( &client.configuration.json_value, key );
    if ( existing != NULL && existing->type != JSON_VALUE_TYPE_NUMBER ) {
        if ( error == NULL ) {
            return SUCCESS;
        }
        if ( MStringPrintf2( true, error, "unexpected type for key '%s' (expected '%s', found '%s')", key, "number",
                             JsonValueGetTypeName( existing->type ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else if ( InsertNumber( &client.configuration, key, value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( error != NULL && !MStringIsEmpty( error ) ) {
        return ClientConfigurationReport( error, __func__, (uint16_t)__LINE__ );
    }
    if ( ClientConfigurationQuickUpdate() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
