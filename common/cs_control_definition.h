// Control definitions: one node of a menu or heads-up-display tree, either a
// stack (a container that places its children) or a widget. The server builds
// them for the player's screen and sends them serialized; the client builds its
// own menus the same way and turns each definition into a shown control.
//
// Serialized form (little-endian, appended to a byte array):
//
//   int32    type                    a stack kind (1 to 3) or a widget kind (20 to 28)
//   MString  text                    int32 length, then length + 1 bytes when length > 0
//   MString  action
//   MString  drag_action
//   MString  drop_action
//   MArray   entries                 int32 count, int32 element size (sizeof( MString )),
//                                    then each entry in the MString form
//   double   range_min               8 bytes, IEEE 754
//   double   range_max
//   uint8    nb_decimals
//   uint8    has_range
//   uint8    enforce_numeric
//   uint8    enabled
//   uint8    state_fallthrough
//   uint8    state_distribute
//   int16    x_ref, y_ref, width_ref, height_ref, spacing_x, spacing_y,
//            padding_left, padding_right, padding_top, padding_bottom
//   int32    selected_entry, selectable, scrollable, drop_zone_id,
//            drag_target_zone_mask, image_resource_id
//   float    color r, g, b           4 bytes each, IEEE 754
//   int32    style
//   int32    id
//   uint8    horizontal_alignment
//   uint8    vertical_alignment
//
// A default definition with empty texts and no entries is 116 bytes. The
// reader refuses (clears valid) short input, a kind outside the two ranges and
// an entries array whose header does not fit what is left.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"

struct MStream;

// Control kinds.
#define CONTROL_STACK_VERTICAL 1
#define CONTROL_STACK_HORIZONTAL 2
#define CONTROL_STACK_FREE 3
#define CONTROL_IMAGE 20
#define CONTROL_LABEL 21
#define CONTROL_BUTTON 22
#define CONTROL_IMAGEBUTTON 23
#define CONTROL_IMAGEBUTTON_ALT 24
#define CONTROL_TEXTEDIT 25
#define CONTROL_DROPDOWNLIST 26
#define CONTROL_CHECKBOX 27
#define CONTROL_LINE 28

// The serialized size of a default definition (empty texts, no entries).
#define CONTROL_DEFINITION_SERIALIZED_SIZE_MIN 116

struct control_definition_t {
    int32_t type;                   // control kind, CONTROL_*
    MString text;                   // caption or text
    MString action;                 // command run when the control is activated
    MString drag_action;            // command run when a drag starts on it
    MString drop_action;            // command run when something is dropped on it
    MArray entries;                 // MString: the entries of a drop-down list
    double range_min;               // bounds of a numeric text edit
    double range_max;
    uint8_t nb_decimals;            // decimals a numeric text edit shows
    uint8_t has_range;              // the range applies
    uint8_t enforce_numeric;        // the text edit accepts numbers only
    uint8_t enabled;
    uint8_t state_fallthrough;      // flags for the client's handling of control states
    uint8_t state_distribute;
    int16_t x_ref;                  // position in the container; -1 lets the container place it
    int16_t y_ref;
    int16_t width_ref;              // -1: not set
    int16_t height_ref;
    int16_t spacing_x;              // gap between a stack's children
    int16_t spacing_y;
    int16_t padding_left;           // a stack's inner margin
    int16_t padding_right;
    int16_t padding_top;
    int16_t padding_bottom;
    int32_t selected_entry;         // the selected entry of a drop-down list
    int32_t selectable;
    int32_t scrollable;             // a stack scrolls its content
    int32_t drop_zone_id;           // 0: not a drop zone
    int32_t drag_target_zone_mask;  // zones a drag from here may end on; 0: not draggable
    int32_t image_resource_id;      // image of an image (button); a stack's background
    float color[ 3 ];               // r, g, b
    int32_t style;                  // style bits, the client's business
    int32_t id;                     // how commands and the client find the control
    uint8_t horizontal_alignment;   // 0 to 3; 3 centres
    uint8_t vertical_alignment;
};

// initializer, constructor, destructor, serializer, deserializer, copy, dumper,
// comparator, memory size of control_definition_t.
extern const ClassMethods control_definition_t_class_methods;

// --- Kinds -------------------------------------------------------------------

// Kinds 1 to 3.
bool ControlStackTypeIsValid( int32_t type );
// Kinds 20 to 28.
bool ControlWidgetTypeIsValid( int32_t type );
// A stack or a widget kind.
bool ControlTypeIsValid( int32_t type );
// Six characters: "STACKV", "LABEL ", ... and "UNKNWN" for any other value.
const char *ControlTypeDumpName( int32_t type );

// --- Type operations ---------------------------------------------------------

// The four strings and the entries array zeroed.
void control_definition_tInit( control_definition_t *control );
// The entries array set up for MString elements, then ControlDefinitionEmpty.
int32_t control_definition_tCreate( control_definition_t *control );
void control_definition_tDestroy( control_definition_t *control );
// Every field; the strings and the entries through their own copies. 0/1.
int32_t control_definition_tCopy( control_definition_t *target, const control_definition_t *source );
int32_t control_definition_tSerialize( const control_definition_t *control, MArray *bytes );
// Does not set *valid on entry: a read that has already failed reads nothing.
int32_t control_definition_tDeserialize( control_definition_t *control, const MArray *bytes, int32_t *cursor,
                                         bool *valid );
// control_definition_tDumpMStream through StreamDumpWrapper.
void control_definition_tDump( const control_definition_t *control, int32_t indentation, FILE *file );
// Every field equal; texts by length and bytes, colours bit for bit.
bool control_definition_tIsEqual( const control_definition_t *a, const control_definition_t *b );
// sizeof( control_definition_t ) plus the heap bytes of the strings and entries.
int32_t control_definition_tMemorySize( const control_definition_t *control );
// The bytes control_definition_tSerialize appends for it: 116 plus each
// text's length and NUL, plus each entry's MString form.
int64_t control_definition_tSerializedSize( const control_definition_t *control );

// One line without a line end:
//   "LABEL  id -1 ( -1, -1 ) + ( -1 x -1 ) FLAGS 0-0 DZ:0 DRAG:0 ENA ST:__ TXT  -1
//    RGB 0.25, 0.25, 0.25 ALIGN 0, 0 '' '' '' '' non-num I.e.:"
// then " num .%d" and the range for a numeric text edit, and the entries. 0/1.
int32_t control_definition_tDumpMStream( const control_definition_t *control, int32_t indentation,
                                         MStream *stream, MString *error );

// --- Setters and queries -----------------------------------------------------

// Empties the texts and entries (keeping their storage) and restores every
// default: kind LABEL, ranges -2147483647 .. 2147483647, enabled, positions and
// sizes -1, spacings 20, paddings 0, image -1, colour 0.25, 0.25, 0.25, id -1.
void ControlDefinitionEmpty( control_definition_t *control );
// Copies each given text into its field (NULL empties it), then stores the
// mask and the zone. 0/1.
int32_t ControlDefinitionSetActions( control_definition_t *control, const MString *action,
                                     const MString *drag_action, const MString *drop_action,
                                     int32_t drag_target_zone_mask, int32_t drop_zone_id );
// A drag mask comes with its drag command and a drop zone with its drop
// command. The menu builders insist on it; script callers check first.
bool ControlDefinitionDragDropIsValid( const control_definition_t *control );
bool ControlIsStack( const control_definition_t *control );
// Writes value into the text: "%d" of the value truncated toward zero (clamped
// to int32, NaN as 0) when the control has no decimals, else with that many
// decimals ("%.2f" for two). 0/1.
int32_t ControlDefinitionNumericFormat( control_definition_t *control, double value );
// width_ref - padding_left - padding_right, less 32 for a scroll bar when
// scrollable, in 16-bit arithmetic.
int16_t ControlGetInnerWidth( const control_definition_t *control );
