// The client's settings: one JSON file, "client_config.json" in the appdata
// folder, and a copy of its values in plain fields that the rest of the
// client reads every frame.
//
// The keys, in the order the defaults are inserted (a new file lists them so):
//
//   key                          JSON type   default
//   "video_fullscreen"           true/false  true
//   "video_width"                number      width of the display's default mode
//   "video_height"               number      height of that mode
//   "video_frequency"            number      refresh rate of that mode
//   "mouse_invert_y_axis"        true/false  false
//   "mouse_sensitivity"          number      100
//   "field_of_view"              number      70 (degrees)
//   "tutorial_001_controls_seen" true/false  false
//   "installation_id"            string      a new version-4 identifier
//   "anonymous_id"               string      a second one, from the same state
//
// Every change goes through the JSON object and then
// ClientConfigurationQuickUpdate, so the fields always mirror the object; the
// file changes only when a caller saves it (ConfigurationSave).
//
// A value of another JSON type than the key's own never replaces it: the file's
// (on loading) and a setter's are refused with "unexpected type for key '%s'
// (expected '%s', found '%s')", and the key keeps its value.
#pragma once

#include <cstdint>

#include "cs_configuration.h"
#include "cs_mstring.h"

#define CLIENT_CONFIGURATION_FILE_NAME "client_config.json"

#define CLIENT_CONFIGURATION_DEFAULT_MOUSE_SENSITIVITY 100
#define CLIENT_CONFIGURATION_DEFAULT_FIELD_OF_VIEW 70
// The vertical field of view the game draws with, whatever the file or a
// typed command says: the options' own range.
#define CLIENT_CONFIGURATION_FIELD_OF_VIEW_MIN 15
#define CLIENT_CONFIGURATION_FIELD_OF_VIEW_MAX 150

struct ClientConfigurationValues {
    uint8_t mouse_invert_y_axis;
    int32_t mouse_sensitivity;
    int32_t field_of_view;  // degrees
    uint8_t video_fullscreen;
    int32_t video_width;
    int32_t video_height;
    int32_t video_frequency;  // Hz
    uint8_t tutorial_001_controls_seen;
    MString installation_id;
    MString anonymous_id;
};

// Empties the two texts (the other fields are left as they are).
void ClientConfigurationValuesInit( ClientConfigurationValues *values );
// Frees the two texts.
void ClientConfigurationValuesDestroy( ClientConfigurationValues *values );

// Path "<folder>/client_config.json" and the ten keys with their defaults (the
// video mode the client's video modes chose). 0/1.
int32_t ClientConfigurationSetDefaults( Configuration *configuration, const MString *folder );
// Reads the client's configuration object into its fields; a video mode that
// the display does not offer is replaced by the default one in the fields and
// in the object (the file is not written). A key that cannot be read gives its
// field the default. 0/1.
int32_t ClientConfigurationQuickUpdate( void );
// Sets a true/false key (added when absent), then ClientConfigurationQuickUpdate.
// A key of another type is left alone and reported into error; an error text
// that is not empty after the write fails the call with its text on the trace.
// The file is not written. 0/1.
int32_t ClientConfigurationSetBool( const char *key, bool value, MString *error );
// The same for a number key.
int32_t ClientConfigurationSetInteger( const char *key, int32_t value, MString *error );
