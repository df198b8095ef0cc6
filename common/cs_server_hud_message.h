// Server HUD messages: one message for the player's heads-up display (a
// console line, a notice with an icon and a sound). The server queues them per
// player and sends them as a serialized array of these records; kinds, anchors
// and sound codes are agreed between the server code that makes them and the
// client code that shows them.
//
// Serialized form (little-endian, appended to a byte array), 25 bytes plus
// the text:
//
//   int32    type
//   int32    anchor
//   int32    sound_resource     -1 for none
//   int32    icon_resource      -1 for none
//   int32    id                 lets a shown message be removed again
//   int32    short_sfx
//   uint8    short_sfx_cancel
//   MString  text               int32 length, then length + 1 bytes when length > 0
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"

#define SERVER_HUD_MESSAGE_SERIALIZED_SIZE_FIXED 25

struct server_hud_message_t {
    int32_t type;            // message kind
    int32_t anchor;          // anchor code
    int32_t sound_resource;  // sound resource id, -1 for none
    int32_t icon_resource;   // icon resource id, -1 for none
    int32_t id;              // -1 at creation
    int32_t short_sfx;       // short sound effect code
    uint8_t short_sfx_cancel;
    MString text;
};

extern const ClassMethods server_hud_message_t_class_methods;

// The text zeroed.
void server_hud_message_tInit( server_hud_message_t *message );
// type 0, anchor 0, sound -1, icon -1, id -1, short_sfx 0, cancel 0, empty
// text. Always 0.
int32_t server_hud_message_tCreate( server_hud_message_t *message );
void server_hud_message_tDestroy( server_hud_message_t *message );
int32_t server_hud_message_tCopy( server_hud_message_t *target, const server_hud_message_t *source );
int32_t server_hud_message_tSerialize( const server_hud_message_t *message, MArray *bytes );
// Short input clears *valid; does not set it on entry.
int32_t server_hud_message_tDeserialize( server_hud_message_t *message, const MArray *bytes, int32_t *cursor,
                                         bool *valid );
// One "% *s: " label per field at the indentation; only the text is written,
// at indentation + 4; no line ends.
void server_hud_message_tDump( const server_hud_message_t *message, int32_t indentation, FILE *file );
bool server_hud_message_tIsEqual( const server_hud_message_t *a, const server_hud_message_t *b );
// sizeof( server_hud_message_t ) plus the text's heap bytes.
int32_t server_hud_message_tMemorySize( const server_hud_message_t *message );
