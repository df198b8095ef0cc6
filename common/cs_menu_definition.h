// Menu definitions and the menu-building interface.
//
// A menu (or the heads-up display) is a tree of control definitions whose
// current node is the current container: the innermost open stack. Builders
// add controls at the end of the current container, open nested stacks (which
// become current) and close them again, and adjust the last control added.
// The server-menu and interface-data messages carry exactly the serialized
// form below; the client builds its own menus with the same calls.
//
// Terms:
//   current container  the data of the tree's current node, always a stack
//   last control       the last child of the current node, or the current
//                      node itself while it has no children; none when the
//                      menu is empty
//
// Serialized form (little-endian, appended to a byte array):
//
//   MTree    tree               int32 data size (sizeof( control_definition_t )),
//                               int32 has root, then the nodes in pre-order, each
//                               int32 is current, int32 child count and the
//                               control definition's own form
//   uint8    is_update
//   int32    next_auto_id
//   MString  on_open_command
//   MString  on_close_command
//
// Besides short input, the reader refuses trees that no builder can make and
// that would trip the builders later: a widget holding children, a current
// node that is not a stack, an unknown control kind, nesting deeper than
// MTREE_DEPTH_MAX, and an exhausted automatic id. A refused menu is left empty.
//
// Misuse by our own code (adding to an empty menu without a success pointer,
// a stack kind outside 1 to 3, a widget kind outside 20 to 28, drag or drop
// bits without their commands, an exhausted automatic id) is fatal. Callers
// driven by scripts or other outside input ask the Menu...Can / ...Exists
// checks first and turn a "no" into their own error.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_control_definition.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_mtree.h"

struct Manifest;

// Automatic control ids start here, after any hand-picked id.
#define MENU_AUTO_ID_FIRST 1000
// The image resource a menu's background stack shows.
#define MENU_BACKGROUND_RESOURCE_ID 14

struct menu_definition_t {
    MTree tree;                // control_definition_t nodes; the root is a stack
    uint8_t is_update;         // for the receiver: replaces the shown menu in place
    int32_t next_auto_id;      // MENU_AUTO_ID_FIRST at creation
    MString on_open_command;   // run when the menu opens
    MString on_close_command;  // run when it closes
    // The tree's nodes in their serialized form (8 bytes of node header and
    // the control each), counted as they are added or read: what a builder
    // driven by a script asks before it adds, so that no menu grows past what
    // can be sent without walking it. Not serialized.
    int64_t nodes_size;
};

// The number format of a spinner row.
struct number_format_t {
    float step;        // "-" and "+" move by one step, "<" and ">" by ten
    uint8_t decimals;  // decimals the text edit shows
    double min;        // range of the text edit
    double max;
};

// The builders' two colours: white for buttons, grey for every other control.
extern const float menu_button_color[ 3 ];
extern const float menu_control_color[ 3 ];

extern const ClassMethods menu_definition_t_class_methods;

// --- Type operations ---------------------------------------------------------

// Empty tree (data size undefined), two empty strings.
void menu_definition_tInit( menu_definition_t *menu );
// The tree set up for control definitions, is_update 0, next_auto_id 1000.
// Always 0.
int32_t menu_definition_tCreate( menu_definition_t *menu );
void menu_definition_tDestroy( menu_definition_t *menu );
// The tree with its current position, then the other four fields. 0/1.
int32_t menu_definition_tCopy( menu_definition_t *target, const menu_definition_t *source );
int32_t menu_definition_tSerialize( const menu_definition_t *menu, MArray *bytes );
// Does not set *valid on entry; see the top of this file for what is refused.
int32_t menu_definition_tDeserialize( menu_definition_t *menu, const MArray *bytes, int32_t *cursor,
                                      bool *valid );
// Labels "tree" (then the tree at indentation + 4), "is_update",
// "next_auto_id", "on_open_command", "on_close_command" (each command's text
// at indentation + 4); no values for the two numbers, no line ends.
void menu_definition_tDump( const menu_definition_t *menu, int32_t indentation, FILE *file );
// Same tree (shape, current position, controls node by node) and the same four
// fields. NULL gives false; a record equals itself.
bool menu_definition_tIsEqual( const menu_definition_t *a, const menu_definition_t *b );
// sizeof( menu_definition_t ) plus the nodes and the strings' heap bytes.
int32_t menu_definition_tMemorySize( const menu_definition_t *menu );

// Destroys every node, is_update 0, next_auto_id 1000; the commands stay.
void MenuDefinitionEmpty( menu_definition_t *menu );

// The reference height the heads-up display spans: the whole used area.
#define MENU_HUD_HEIGHT_REF 1080

// Readies a received heads-up display for showing: its root is placed at
// (0, 0) of the used area and sized width_ref x MENU_HUD_HEIGHT_REF, so the
// controls' own positions count from the used area's lower-left corner. The
// tree comes from the other end: one without a root, or whose root is no
// stack, is refused (false, *why says which, the definition unchanged)
// rather than trusted.
bool MenuDefinitionFinalizeHud( menu_definition_t *menu, int16_t width_ref, const char **why );

// --- Checks callers can run before building (never fatal) --------------------

// No root.
bool MenuDefinitionIsEmpty( const menu_definition_t *menu );
// There is a current container: widgets can be added, the container setters
// and MenuCurrentControlSetId / SetBackground / SetCommands may run.
bool MenuCurrentContainerExists( const menu_definition_t *menu );
// There is a last control: the MenuLastControl... setters may run.
bool MenuLastControlExists( const menu_definition_t *menu );
// MenuGetAutoId can hand out another id.
bool MenuAutoIdIsAvailable( const menu_definition_t *menu );
// MenuDefinitionAddItem with a success pointer will not end the program: the
// kind is known, the drag and drop bits of the template have their commands,
// and a stack can be added to an empty menu (a widget there only clears
// success).
bool MenuCanAddItem( const menu_definition_t *menu, const control_definition_t *control_template, int32_t type );
// MenuDefinitionAddItemDragDropSimpleProtected will not end the program: a
// widget kind, a valid template, and a current container (without one the
// protected call only clears success).
bool MenuCanAddWidget( const menu_definition_t *menu, const control_definition_t *control_template, int32_t type );
// MenuDefinitionStackStart will not end the program.
bool MenuCanStartStack( const menu_definition_t *menu, int32_t stack_type );
// The bytes the tree's nodes take in the serialized form (see nodes_size);
// 0 for an empty tree.
int64_t MenuNodesSerializedSize( const menu_definition_t *menu );
// The serialized bytes a control takes as a node of the tree.
int64_t MenuNodeSerializedSize( const control_definition_t *control );
// How deep the current container sits: 0 for the root, -1 for an empty menu.
int32_t MenuCurrentContainerDepth( const menu_definition_t *menu );

// --- Finding things ----------------------------------------------------------

// The current container. Without one, *success is cleared and NULL returned
// (fatal when success is NULL). A current node that is not a stack is fatal.
control_definition_t *MenuDefinitionFindAndValidateCurrentContainer( menu_definition_t *menu, bool *success );
// The last control, or NULL for an empty menu. Valid until the next insertion.
control_definition_t *MTreeNodeGetDataForChildNode( menu_definition_t *menu );
// Returns next_auto_id and increments it; fatal at INT32_MAX.
int32_t MenuGetAutoId( menu_definition_t *menu );

// --- Adding controls (0/1; on failure what was added before stays) -----------

// The general operation. From the template: text, action, drag_action,
// drop_action, x_ref, y_ref, enabled, drop_zone_id, drag_target_zone_mask,
// style; everything else from the arguments or the defaults. selectable when
// the action is not empty or the kind is a text edit. An empty menu takes a
// stack as its root (and current container); a widget there clears *success.
// color points at three floats.
int32_t MenuDefinitionAddItem( menu_definition_t *menu, const control_definition_t *control_template, int32_t type,
                               int32_t image_resource_id, int16_t width, int16_t height,
                               uint8_t horizontal_alignment, uint8_t vertical_alignment, const float *color,
                               bool *success, bool scrollable );
// MenuDefinitionAddItem with no image, vertical alignment 0 and no scroll bar,
// as the built-in menus add their widgets.
int32_t MenuDefinitionAddItemAutoPosition( menu_definition_t *menu, const control_definition_t *control_template,
                                           int32_t type, int16_t width, int16_t height, uint8_t horizontal_alignment,
                                           const float *color );
// Opens a stack of kind 1 to 3 in the current container (or as the root) and
// makes it current.
int32_t MenuDefinitionStackStart( menu_definition_t *menu, int32_t stack_type, int16_t width, int16_t height,
                                  uint8_t horizontal_alignment );
// A scrollable vertical stack, made current.
int32_t MenuDefinitionStackStartScrollable( menu_definition_t *menu, int16_t width, int16_t height,
                                            uint8_t horizontal_alignment );
// The current container's parent becomes current; the root stays current. An
// empty menu clears *success (fatal when success is NULL).
void MenuDefinitionStackEnd( menu_definition_t *menu, bool *success );
// A centred vertical stack with the menu background and paddings 30, 30, 40,
// 40 (so 600 x 400 becomes 660 x 480), made current.
int32_t SimpleMenuStart( menu_definition_t *menu, int16_t width, int16_t height );
int32_t SimpleMenuAddLabelWidth( menu_definition_t *menu, const MString *text, int16_t width );
// A 500 x 40 label aligned to the start on both axes, in the label colour.
int32_t SimpleMenuAddLabel( menu_definition_t *menu, const MString *text );
// An empty 450 x 58 text edit aligned to the start, in the label colour,
// whose action runs with what the player typed.
int32_t SimpleMenuAddTextEdit( menu_definition_t *menu, const MString *action );
// A centred 500 x 58 button running command.
int32_t SimpleMenuAddButton( menu_definition_t *menu, const MString *text, const MString *command );
// A centred button of that width, 40 high when small else 58.
int32_t SimpleMenuAddButtonWidth( menu_definition_t *menu, const MString *text, const MString *command,
                                  int16_t width, int32_t style, bool small, bool enabled );
int32_t SimpleMenuAddButtonCentered( menu_definition_t *menu, const control_definition_t *control_template );
// A widget (kind 20 to 28) in the current container. A height below 1
// becomes 40 (2 for a line); a width below 1 becomes 40 for images and image
// buttons, else the container's width. No current container clears *success.
int32_t MenuDefinitionAddItemDragDropSimpleProtected( menu_definition_t *menu, int32_t type,
                                                      int32_t image_resource_id,
                                                      const control_definition_t *control_template,
                                                      uint8_t horizontal_alignment, int16_t width, int16_t height,
                                                      bool *success );
// The same; no current container is fatal.
int32_t MenuDefinitionAddItemDragDropSimple( menu_definition_t *menu, int32_t type, int32_t image_resource_id,
                                             const control_definition_t *control_template,
                                             uint8_t horizontal_alignment, int16_t width, int16_t height );
// A line as wide as the container, 2 high.
int32_t MenuDefinitionAddLine( menu_definition_t *menu );
int32_t MenuDefinitionAddLabel( menu_definition_t *menu, const control_definition_t *control_template, int16_t width,
                                int16_t height );
// 58 high.
int32_t MenuDefinitionAddButton( menu_definition_t *menu, const control_definition_t *control_template,
                                 int16_t width );
int32_t MenuDefinitionAddTextEdit( menu_definition_t *menu, const control_definition_t *control_template,
                                   int16_t width, int16_t height );
// 40 high, with the template's entries and the given selected entry.
int32_t MenuDefinitionAddDropdownList( menu_definition_t *menu, const control_definition_t *control_template,
                                       int16_t width, int32_t selected_entry );
// A row as wide as the container's inner width: an image button and a label
// from the template; the row carries the template's commands.
int32_t MenuDefinitionAddIconLabelCombo2( menu_definition_t *menu, const control_definition_t *control_template,
                                          int32_t image_resource_id, bool selectable, bool big, bool distribute,
                                          bool style_flag );
// MenuDefinitionAddIconLabelCombo2 with distribute set.
int32_t MenuDefinitionAddIconLabelCombo( menu_definition_t *menu, const control_definition_t *control_template,
                                         int32_t image_resource_id, bool selectable, bool big, bool style_flag );
// A row "<", "-", a numeric text edit with the next automatic id, "+", ">";
// the buttons run "! menu_adjust_number( id, delta );". The template gives the
// text edit and the buttons' enabled state, and is reset to the defaults.
int32_t MenuDefinitionAddSpinnerCombo( menu_definition_t *menu, control_definition_t *control_template,
                                       int16_t width, const number_format_t *number_format );

// --- Adjusting the current container -----------------------------------------

// No current container clears *success (fatal when success is NULL).
void MenuCurrentContainerSetSpacing( menu_definition_t *menu, bool *success, int16_t x, int16_t y );
// Sets the paddings; a set width or height grows by the change, so the
// content keeps its size.
void MenuCurrentContainerSetPadding( menu_definition_t *menu, bool *success, int16_t left, int16_t right,
                                     int16_t top, int16_t bottom );
// ControlDefinitionSetActions on the current container (fatal without one). 0/1.
int32_t MenuCurrentContainerSetCommands( menu_definition_t *menu, const MString *action, const MString *drag_action,
                                         const MString *drop_action, int32_t drag_target_zone_mask,
                                         int32_t drop_zone_id );
// The current container's id / background image (fatal without one).
void MenuCurrentControlSetId( menu_definition_t *menu, int32_t id );
void MenuCurrentControlSetBackground( menu_definition_t *menu, int32_t image_resource_id );

// --- Adjusting the last control (fatal in an empty menu unless noted) --------

// As the container version.
void MenuLastControlSetPadding( menu_definition_t *menu, int16_t left, int16_t right, int16_t top, int16_t bottom );
void MenuLastControlSetSelectable( menu_definition_t *menu, int32_t selectable );
// A width above 0 replaces width_ref, a height above 0 height_ref. An empty
// menu clears *success (fatal when success is NULL).
void MenuLastControlSetSize( menu_definition_t *menu, int16_t width, int16_t height, bool *success );
// In an empty menu the error text becomes "you must first add a stack to the
// current menu" and the result is still 0; error is required. 0/1.
int32_t MenuLastControlSetStyle( menu_definition_t *menu, int32_t style, MString *error );
void MenuLastControlSetStateFallthrough( menu_definition_t *menu );
void MenuLastControlSetStateDistribute( menu_definition_t *menu );
void MenuLastControlSetId( menu_definition_t *menu, int32_t id );

// --- The universal menu's widgets (every one adds at the end of the current
// stack, which must exist; 0/1) ------------------------------------------------

// The image the section titles frame their text with.
#define MENU_TITLE_IMAGE "data\\images\\ui\\title.png"
// Styles the client draws the title's parts and the invisible buttons with.
#define MENU_STYLE_TITLE_TEXT 4
#define MENU_STYLE_TITLE_IMAGE_RIGHT 16
#define MENU_STYLE_INVISIBLE 32

// A section title: a 745 x 40 horizontal stack with its children centred both
// ways, holding the title image (125 x 20, its id from the manifest, -1 when
// the manifest lacks it or none is given), a label of the text 40 high and 30
// x bytes + 12 wide (the stack's width when that is not a positive 16-bit
// width) with style 4, and the image again with style 16.
int32_t MenuDefinitionAddTitle( menu_definition_t *menu, const Manifest *manifest, const char *title );
// An image button without image or text, 34 wide, with the action and
// nothing to drag or drop onto, style 32: a click area drawn by what lies
// under it.
int32_t MenuAddInvisibleButton( menu_definition_t *menu, const char *action, int16_t height );
// One tab of a tab strip: an invisible 34 x 22 spacer, then an invisible 34 x
// 113 button with the tab's action.
int32_t MenuAddTabButton( menu_definition_t *menu, const char *action );
// A large icon-and-label row (MenuDefinitionAddIconLabelCombo2, distributed)
// whose text has its first non-blank character raised when it is a letter a
// to z; the row carries the three commands, the drag mask and the drop zone.
// Empty commands are allowed where the mask or the zone is 0.
int32_t AddDragDropLabeledButtonPadded( menu_definition_t *menu, const MString *text, const MString *action,
                                        const MString *drag_action, const MString *drop_action,
                                        int32_t image_resource_id, bool selectable, int32_t drag_mask,
                                        int32_t drop_zone_id );
// A place to drop on and nothing else: large, an icon-and-label row without
// image; small, a 40 x 40 image button without image. Both show the text and
// carry the drop action and zone.
int32_t AddDropZone( menu_definition_t *menu, const MString *text, const MString *drop_action, bool large,
                     int32_t drop_zone_id );
