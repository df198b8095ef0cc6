// HUD elements: one positioned image or text of the heads-up display, as the
// server sends it. What each kind and alignment code means is agreed between
// the server code that makes elements and the client code that shows them.
//
// Serialized form (little-endian, appended to a byte array), 36 bytes plus
// the label:
//
//   float    color r, g, b      4 bytes each, IEEE 754
//   int16    x0_ref
//   int16    y0_ref
//   int16    width_ref
//   int16    height_ref
//   int32    texture            image resource id, -1 for none
//   int32    h_alignment
//   int32    v_alignment
//   int32    type
//   MString  label              int32 length, then length + 1 bytes when length > 0
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"

#define HUD_ELEMENT_SERIALIZED_SIZE_FIXED 36

struct hud_element_t {
    float color[ 3 ];  // r, g, b; 0, 1, 1 at creation
    int16_t x0_ref;    // left edge, in the client's reference units
    int16_t y0_ref;    // top edge
    int16_t width_ref;
    int16_t height_ref;
    int32_t texture;   // image resource id, -1 for none
    int32_t h_alignment;
    int32_t v_alignment;
    int32_t type;      // element kind
    MString label;
};

extern const ClassMethods hud_element_t_class_methods;

// The label zeroed.
void hud_element_tInit( hud_element_t *element );
// Colour 0, 1, 1, texture -1, every other number 0, empty label. Always 0.
int32_t hud_element_tCreate( hud_element_t *element );
void hud_element_tDestroy( hud_element_t *element );
int32_t hud_element_tCopy( hud_element_t *target, const hud_element_t *source );
int32_t hud_element_tSerialize( const hud_element_t *element, MArray *bytes );
// Short input clears *valid; does not set it on entry.
int32_t hud_element_tDeserialize( hud_element_t *element, const MArray *bytes, int32_t *cursor, bool *valid );
// One "% *s: " label per field at the indentation; only the label's text is
// written, at indentation + 4; no line ends.
void hud_element_tDump( const hud_element_t *element, int32_t indentation, FILE *file );
// Every field; the colour bit for bit.
bool hud_element_tIsEqual( const hud_element_t *a, const hud_element_t *b );
// sizeof( hud_element_t ) plus the label's heap bytes.
int32_t hud_element_tMemorySize( const hud_element_t *element );
