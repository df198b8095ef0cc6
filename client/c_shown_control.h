// How a gesture on a control of a server menu becomes the command the client
// sends (DispatchCommand: a leading "!" runs on the client, any other text
// goes to the server as a player command):
//
//   click                        the control's action
//   confirmed text field         "%svalue : text = \"%s\"; %s": the action's
//                                leading "!" or "$" (if any), the typed text
//                                escaped (a backslash before every backslash
//                                and double quote), the rest of the action
//   picked drop-down entry       "%svalue : number = %d; %s": the same with
//                                the entry's index from 0
//   drag released over a target  "%s;%s": the source's drag action and the
//                                target's drop action
//
// The forms are built by appending, never through the formatter: a typed text
// of any length gives its command, which the send then refuses when it is too
// long for the server.
#pragma once

#include <cstdint>
#include <cstdio>

#include "c_bbox.h"
#include "c_screen_ref.h"
#include "cs_control_definition.h"

#include "cs_mstring.h"
#include "cs_mtree.h"

// Each overwrites command. 0/1.
int32_t ShownControlClickCommand( const MString *action, MString *command );
int32_t ShownControlTextEditCommand( const MString *action, const MString *typed, MString *command );
int32_t ShownControlDropDownCommand( const MString *action, int32_t entry_index, MString *command );
// *made false (command empty) when either action is empty: a control with a
// drag mask but no drag action, or a drop zone without a drop action, gives no
// command. 0/1.
int32_t ShownControlDragAndDropCommand( const MString *drag_action, const MString *drop_action, MString *command,
                                        bool *made );

// --- Stack layout --------------------------------------------------------------
//
// A rebuilt menu is laid out once, children before their container: a stack of
// unset size (any negative width or height) takes its children's box plus its
// paddings; the children of vertical and horizontal stacks are moved into the
// padded box by the stack's alignments (0 and 2 start, 1 end, 3 centre); and a
// control of unset position (-1) is placed after its previous sibling, the root
// 40 units from the left with its top 64 units below the top. Geometry is int16
// reference units, y upward, each control's corner relative to its parent's.
//
// The layout reads only the control definition at the start of each node's
// data, so it serves a tree of shown controls and a tree of bare definitions
// alike.


#define MENU_ROOT_DEFAULT_X 40
#define MENU_ROOT_DEFAULT_TOP 1016
#define MENU_SCROLL_BAR_WIDTH_REF 32

// The smallest rectangle holding a stack's children; all -1 without children.
struct menu_children_box_t {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
};

// The layout step of one control, for MTreeForEachLeavesFirst over the menu's
// tree (context: that tree). Always 0.
int32_t MenuStackRender( const MTreeNodeVisit *visit, void *tree );
// Moves the children of a stack node by the stack's alignments.
void MenuShiftSiblings( const MTree *tree, MTreeNode *stack_node, const menu_children_box_t *box );
// Gives a control of unset position its default place in its container (NULL
// for the root); previous is its previous sibling or NULL.
void MenuCurrentContainerSetCoordinatesForANewElement( control_definition_t *control,
                                                       const control_definition_t *container,
                                                       const control_definition_t *previous );
// Lays out a whole tree; nothing for an empty one.
void MenuLayout( MTree *tree );

// --- Shown controls --------------------------------------------------------------
//
// A control on screen: a full copy of its definition (whose text is also the
// live content of a text edit) followed by what only the shown menu knows.
// Controls move between three widget states, alone or in groups: a control
// that falls through hands its transitions to its parent, and a control that
// distributes applies them to its whole subtree (a row that lights up as one
// when the pointer is over its icon or its label).

struct menu_t;
struct menu_definition_t;

#define WIDGET_STATE_IDLE 0
#define WIDGET_STATE_SELECTED 1
#define WIDGET_STATE_FOCUSED 2  // a text edit or drop-down list taking the keys

#define WIDGET_STATE_FALLTHROUGH_START 0  // an event starts the transition here
#define WIDGET_STATE_FALLTHROUGH_UP 1     // passed up by a child that falls through
#define WIDGET_STATE_FALLTHROUGH_DOWN 2   // handed down by a distributing ancestor

// What an event handler asks of the menu.
#define MENU_ACTION_UNSELECT 1
#define MENU_ACTION_SELECT 2
#define MENU_ACTION_UNFOCUS 4
#define MENU_ACTION_FOCUS 8

#define VERTICAL_OFFSET_UNDEFINED 1
// The conversion's box: the whole used area of 1728 x 1080 units.
#define SHOWN_CONTROL_DEFAULT_BOX_WIDTH 1728
#define SHOWN_CONTROL_DEFAULT_BOX_HEIGHT 1080
// Serialized bytes after the definition.
#define SHOWN_CONTROL_RUNTIME_BYTES 61
// An open drop-down list is a column of rows this high.
#define SHOWN_CONTROL_DROPDOWN_ROW_HEIGHT 40

struct shown_control_t {
    control_definition_t definition;
    int32_t cursor_position;              // caret of a text edit, a byte index 0 .. length
    int32_t persistent_multiline_shift;   // first line shown of a scrolled text
    int32_t persistent_horizontal_shift;  // horizontal scroll of a one-line text
    bool under_hover;
    int32_t state;                        // WIDGET_STATE_*
    bbox_ref_t bbox_ref_abs;              // the visible part as last drawn, absolute
    int32_t bbox_ref_x_shift;             // where the visible part begins inside the control
    int32_t bbox_ref_y_shift;
    int32_t selected_entry;               // chosen entry of a drop-down list; -1 for an empty list
    int32_t entry_under_hover;            // row of the open list under the pointer; -1 none
    int32_t vertical_offset_ref;          // scroll of a scrollable stack
    int32_t scrollable_content_height_ref;
};

extern const ClassMethods shown_control_t_class_methods;

void shown_control_tInit( shown_control_t *control );
int32_t shown_control_tCreate( shown_control_t *control );
void shown_control_tDestroy( shown_control_t *control );
int32_t shown_control_tSerialize( const shown_control_t *control, MArray *bytes );
int32_t shown_control_tDeserialize( shown_control_t *control, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t shown_control_tCopy( shown_control_t *target, const shown_control_t *source );
void shown_control_tDump( const shown_control_t *control, int32_t indentation, FILE *file );
bool shown_control_tIsEqual( const shown_control_t *a, const shown_control_t *b );
int32_t shown_control_tMemorySize( const shown_control_t *control );
// "ST%d HOV:%c C%d VOFF:%d SEL:%d HOV:%d ABS ( %d, %d ) - ( %d, %d )[%c] // ",
// the definition's one-line dump and a line end, flushed after each part.
void shown_control_tDumpLine( const shown_control_t *control, FILE *file );

// The conversion from a definition, the one gate every shown control passes.
// Definitions come from the server, so what no later step could handle is
// put right here: a kind outside 1-3 and 20-28 becomes a label, alignments
// above 3 become 0, both state flags keep distribution only, a text edit or
// drop-down list neither falls through nor distributes, a drag mask
// without its drag action and a drop zone without its drop action become 0,
// and a drop-down list's chosen entry outside its entries becomes 0 (-1 for
// a list without entries). 0/1.
int32_t ShownControlCreateFromDefinition( shown_control_t *target, const control_definition_t *source );
// Rebuilds target (a tree created for shown_control_t) from a definition tree
// and drops the fall-through of every control that has no distributing
// ancestor to fall to. 0/1.
int32_t ShownControlTreeFromDefinitions( MTree *target, const MTree *source );

bool ControlIsSelectable( const control_definition_t *control );
shown_control_t *ShownControlParent( shown_control_t *control );
shown_control_t *MenuGetTopStateFallthroughControl( shown_control_t *control );

int32_t ShownControlTransitionDispatchRecursive( shown_control_t *control, menu_t *menu, int32_t state_from,
                                                 int32_t state_to, int32_t direction );
void ShownControlTransitionEnterFocused( shown_control_t *control );
int32_t ShownControlTransitionLeaveFocused( shown_control_t *control );
// The focused control lets go of the keyboard without its action: what was
// typed into it is dropped (a press on the menu's Cancel). 0/1.
int32_t ShownControlDiscardFocus( shown_control_t *control, menu_t *menu );
// Whether the control's action is the client command that cancels the menu
// ("! menu_cancel", blanks and a ";" or "()" after it allowed).
bool ShownControlCancelsMenu( const shown_control_t *control );
// Reads the text as a number (anything but a finite number reads 0), clamps it
// to the range and writes it back in the control's format. 0/1.
int32_t ShownControlValidateContent( shown_control_t *control );
int32_t ShownControlNumericFormat( shown_control_t *control, double value );
// Builds the command of the control's action and dispatches it without
// entering it in the console history. 0/1.
int32_t ShownControlAction( shown_control_t *control );

int32_t ShownControlOnHover( menu_t *menu, shown_control_t *control, int16_t x_ref_own, int16_t y_ref_own,
                             int32_t *menu_action );
int32_t ShownControlOnLeaveHover( menu_t *menu, shown_control_t *control, int32_t *menu_action );
int32_t ShownControlOnClick( menu_t *menu, shown_control_t *control, int32_t *menu_action );
int32_t ShownControlProcessKeys( menu_t *menu, shown_control_t *control, int32_t *menu_action );
int32_t ShownControlTextEditProcessKeys( menu_t *menu, shown_control_t *control, int32_t *menu_action );

// --- Control drawing ---------------------------------------------------------------
//
// Every frame each shown control is placed from its parent's visible box,
// clipped to it and drawn by kind. A control's x_ref, y_ref are relative to
// its parent's unclipped lower-left corner, moved up by the parent's scroll
// offset; the visible box and how far it starts inside the control are
// written back for the children, drawn after it in the same walk. Boxes are
// reference units until the per-kind drawing, which works in drawing pixels
// (origin bottom left, y upward).
//
// A reference length v is px(v) = v x used_height / 1080 pixels, rounded half
// away from zero and at least 1; an interface picture is drawn at its natural
// size, its texels x used_height / 4320 rounded the same way (the pictures are
// made for a screen 4320 pixels high).
//
// Pictures of the interface texture list that the controls use:
//
//   4, 5       image-button background (5 for the alternative frame)
//   56         image-button background at exactly 58 units high
//   14         menu background: centre of the stack frame and of the tabbed one
//   21 .. 25   stack frame: bottom edge, bottom corner, side, top edge, top corner
//   26         field frame centre (text edits, drop-down lists, check boxes)
//   27 .. 31   field frame pieces, same order
//   57 .. 61   highlight frame pieces, same order (no centre)
//   15 16 17   button from 58 units up: end, second end, middle
//   18 19 20   smaller button: the same
//   50 51 52   disabled button from 58 units up
//   53 54 55   smaller disabled button
//   44, 45     separator line: middle, end
//   any other  a stack's background, tiled at its natural size

struct ui_draw_context_t;

#define CONTROL_STYLE_BUTTON_ALT_LEFT 0x1
#define CONTROL_STYLE_BUTTON_ALT_RIGHT 0x2
#define CONTROL_STYLE_TITLE_FACE 0x4
#define CONTROL_STYLE_TEXT_SHADOW 0x8
#define CONTROL_STYLE_MIRROR 0x10
#define CONTROL_STYLE_NO_BUTTON_BACKGROUND 0x20
#define CONTROL_STYLE_DIVIDED_FRAME 0x40
#define CONTROL_STYLE_HIGHLIGHT 0x80
#define CONTROL_STYLE_TABBED_BACKGROUND 0xF00  // 0x200 tab 1, 0x400 tab 2, 0x800 tab 3, 0x100 alone tab 0

#define UI_PICTURE_IMAGEBUTTON 4
#define UI_PICTURE_IMAGEBUTTON_ALT 5
#define UI_PICTURE_IMAGEBUTTON_58 56
#define UI_PICTURE_MENU_BACKGROUND 14
#define UI_PICTURE_STACK_FRAME_FIRST 21
#define UI_PICTURE_FIELD_CENTRE 26
#define UI_PICTURE_FIELD_FRAME_FIRST 27
#define UI_PICTURE_HIGHLIGHT_FIRST 57
#define UI_PICTURE_LINE_MIDDLE 44
#define UI_PICTURE_LINE_END 45

extern const float UI_COLOR_FOCUS[ 3 ];            // 1.0, 0.4, 0.0
extern const float UI_COLOR_SELECTION[ 3 ];        // 1.0, 0.0, 0.0
extern const float UI_COLOR_DISABLED_BUTTON[ 3 ];  // 0.75 grey
extern const float UI_COLOR_TEXT_SHADOW[ 3 ];      // black

#define CONTROL_TEXT_MARGIN_REF 6        // left and right of a text inside the padded box
#define CONTROL_SINGLE_LINE_MAX_REF 58   // up to this height a text is one line; also the big button's height
#define CONTROL_GLOW_FILL_FACTOR 0.5f
#define CONTROL_ROOT_CLIP_WIDTH_REF 1728
#define CONTROL_ROOT_CLIP_HEIGHT_REF 1080

// What the per-kind drawing of one control gets; pixels.
struct control_draw_context_t {
    bbox_t clip;          // the visible box: every primitive clips to it
    int32_t clip_valid;   // 1 whenever a per-kind drawing runs
    ui_draw_context_t *ui_context;
    int32_t inner_x;      // the padded box, origin and size
    int32_t inner_y;
    int32_t inner_width;
    int32_t inner_height;
    int32_t height_ref;   // the control's unclipped height, reference units
    int32_t outer_x;      // the whole unclipped box
    int32_t outer_y;
    int32_t outer_width;
    int32_t outer_height;
};

// px(v) at a used height.
int32_t ShownControlPx( int32_t v, int32_t used_height );
// The natural size in pixels of a picture side of that many texels.
int32_t ShownControlNaturalSize( int32_t texels, int32_t used_height );

// Places, clips and draws one control of the walk (visit->data a
// shown_control_t, visit->parent_data its parent or NULL for the root);
// draw_context is the ui_draw_context_t. A control with nothing visible only
// gets an invalid box. Children are left to the walk: MTreeForEach over a
// menu's tree with this callback draws the menu. 0/1.
int32_t ShownControlDraw( const MTreeNodeVisit *visit, void *draw_context );

int32_t ControlImageDraw( shown_control_t *control, control_draw_context_t *context );
// Labels, buttons and text edits: face by style, one line up to 58 units
// high else word-wrapped lines, the body, the colour by state, the views that
// keep the caret in sight, and the blinking caret. 0/1.
int32_t ControlLabelDraw( shown_control_t *control, control_draw_context_t *context );
int32_t ControlDropdownListDraw( shown_control_t *control, control_draw_context_t *context );
int32_t ControlCheckboxDraw( shown_control_t *control, control_draw_context_t *context );
int32_t ControlLineDraw( control_draw_context_t *context );

// Hover, selection and drag and drop as glow (0 .. 1) and alpha.
void ShownControlGetGlowAndAlpha( const shown_control_t *control, const control_draw_context_t *context,
                                  float *glow, float *alpha );
// The menu's drag start is the control or one of its ancestors.
bool ShownControlIsInsideDragStart( shown_control_t *control, const menu_t *menu );
// An open list: entries x 40 high in rows of 40 without gaps; in pixels
// px(entries x 40) (the product as int16), rows px(40) with a 1-pixel gap.
void ControlDropdownListGetGeometry( const shown_control_t *control, int32_t *list_height, int32_t *row_height,
                                     int32_t *row_gap, bool in_pixels );
// The children's heights and the gaps between them, measured once per
// rebuild; a child of height 0 or less counts as 0. menu may be NULL.
int32_t ShownControlGetScrollableContentHeight( shown_control_t *control, const menu_t *menu );
// The per-rebuild reset of the drawing state, for MTreeForEach. Always 0.
int32_t ShownControlResetLayoutState( const MTreeNodeVisit *visit, void *unused );

// Test seam: when set, called after each text run of a control was laid out
// and drawn, its quads still in the 2D container. Null in the game.
extern void ( *shown_control_text_seam )( void );
