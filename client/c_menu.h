// Shown menus: the live form of a menu definition on the client (menu_t, whose
// record lives with the interface state), rebuilt from a definition with the
// scroll of numbered containers kept across the server's updates, followed by
// the pointer and the arrow keys, hit-tested, and drawn with the focused
// control on top. The text-entry menu's own definition is built here too.
// Everything here belongs to the main thread.
//
// Serialized form of a shown menu (little-endian, appended to a byte array):
//
//   MTree    tree            the controls, each in the shown control's form
//   int32    drag_and_drop_start                 reference (see below)
//   int32    drag_and_drop_start_x
//   int32    drag_and_drop_start_y
//   int32    drag_and_drop_start_x_compensated
//   int32    drag_and_drop_start_y_compensated
//   float32  drag_and_drop_distance_max_ref
//   float32  drag_distance_max_relative_ref
//   int32    control_under_hover                 reference
//   int32    control_under_hover_parent          reference
//   int32    control_selected                    reference
//   int32    control_selected_parent             reference
//   int32    control_focused                     reference
//   int32    control_focused_parent              reference
//   int32    standard_id
//   MString  on_open_command
//   MString  on_close_command
//
// A reference is a pointer into the menu's own tree, which no 32-bit word can
// hold: it is written as the pre-order index of its node in that tree (the
// root 0), -1 for none. Reading back, a copy and the comparison work with the
// same indices, so a copy's references name the nodes at the same places of
// its own tree.
#pragma once

#include <cstdint>
#include <cstdio>

#include "c_screen_ref.h"
#include "c_shown_control.h"
#include "c_ui_state.h"
#include "cs_marray.h"
#include "cs_menu_definition.h"
#include "cs_mstring.h"
#include "cs_mtree.h"

// The fourteen interaction words after the tree.
#define MENU_INTERACTION_WORDS 14

// Modes of the hit test.
#define MENU_PICK_ANY 0            // the deepest control holding the point
#define MENU_PICK_SCROLLABLE 1     // the outermost scrollable control holding it
#define MENU_PICK_OPEN_DROPDOWN 2  // the focused drop-down list, over its open rows

// The standard text-entry menu: a 500 x 214 simple menu holding the text edit
// (child TEXTEDIT_IDX), "OK" and "Cancel".
#define MENU_TEXT_ENTRY_WIDTH 500
#define MENU_TEXT_ENTRY_HEIGHT 214
#define MENU_TEXT_ENTRY_OK_COMMAND "!menu_ok"
#define MENU_TEXT_ENTRY_CANCEL_COMMAND "!menu_cancel"

// --- The record's operations ------------------------------------------------------

extern const ClassMethods menu_t_class_methods;

// An empty tree of no type and empty commands; nothing else written.
void menu_tInit( menu_t *menu );
// Types the tree for shown controls and resets the interaction. 0/1.
int32_t menu_tCreate( menu_t *menu );
// Frees the nodes and commands; the tree is left as menu_tInit leaves it.
void menu_tDestroy( menu_t *menu );
int32_t menu_tSerialize( const menu_t *menu, MArray *bytes );
// Short input clears valid and returns 0 with what was read so far kept; a
// reference to no node of the tree read also clears valid (and stays none).
int32_t menu_tDeserialize( menu_t *menu, const MArray *bytes, int32_t *cursor, bool *valid );
// The references of target name the nodes of its own tree at the places the
// source's name in the source's tree. 0/1.
int32_t menu_tCopy( menu_t *target, const menu_t *source );
void menu_tDump( const menu_t *menu, int32_t indentation, FILE *file );
bool menu_tIsEqual( const menu_t *a, const menu_t *b );
int32_t menu_tMemorySize( const menu_t *menu );

// The pre-order index of the node holding control in the menu's tree; -1 for
// NULL or a control of no node of it.
int32_t MenuControlIndex( const menu_t *menu, const shown_control_t *control );
// The control at that pre-order index, NULL for -1 or past the last node.
shown_control_t *MenuControlAtIndex( const menu_t *menu, int32_t index );

// --- Rebuilding -------------------------------------------------------------------

// Whether the control's definition carries the id (MTreeFindNode's test).
bool ShownControlHasId( const void *control, const int32_t *id );
// The node that holds a control of a menu's tree.
MTreeNode *MenuNodeOfControl( const shown_control_t *control );

// Rebuilds the menu from the definition (which has a root): on an update the
// vertical offsets of numbered controls are carried over by id and clamped to
// the new content, the interaction is reset, the commands copied and the tree
// laid out. standard_id is not touched. An update for a menu that shows
// nothing is shown fresh. 0/1.
int32_t MenuCopyFromDefinition2( menu_t *menu, const menu_definition_t *definition );
// The same for every menu but the standard text entry: standard_id -1. 0/1.
int32_t MenuCopyFromDefinition( menu_t *menu, const menu_definition_t *definition );
// Keeps a scrollable container's offset between (its height minus its
// content) and 0; a content that fits, or a positive offset, gives 0.
void MenuNodeClampVerticalOffset( menu_t *menu, MTreeNode *node );

// Builds the standard text-entry definition (the interface state's
// text_entry_definition); a failure leaves it empty. 0/1.
int32_t MenuStaticCreate( void );
// Puts text (NULL: nothing) into the text-entry definition's edit. 0/1.
int32_t MenuSetText( const MString *text );
// Copies what the player typed into the shown text-entry menu's edit. 0/1.
int32_t MenuCopyText( const menu_t *menu, MString *target );

// --- Hover, keys and actions ------------------------------------------------------

// Applies what a control's handler asks (MENU_ACTION_* bits): clearing first,
// then selecting and focusing, moving the control that loses its place to
// idle; the tree's current node follows the focused, else the selected
// control. 0/1.
int32_t MenuAction( menu_t *menu, shown_control_t *control, shown_control_t *parent, int32_t bits );
// The control under the pointer (window pixels) leaves or enters, and a
// selection no longer under the pointer is dropped. 0/1.
int32_t MenuUpdateHover( menu_t *menu, int32_t mouse_x, int32_t mouse_y, const screen_ref_t *screen_ref );
// Moves the selection to the next (forward) or previous selectable, enabled
// control in pre-order, wrapping. A menu without such a control selects
// nothing. 0/1.
int32_t MenuTabStop( menu_t *menu, bool forward );
// The hit test from node, with (x, y) in the frame node's box is given in;
// *out_x, *out_y receive the point in the found control's own coordinates.
// NULL when nothing is found.
MTreeNode *MenuNodeCoordPick( menu_t *menu, MTreeNode *node, int16_t x, int16_t y, int16_t *out_x, int16_t *out_y,
                              int32_t mode );
// Finds target under the point; *out_x, *out_y receive the reference
// position of the origin of target's children frame. NULL when the point is
// not over target.
MTreeNode *MenuNodeCoordLocate( menu_t *menu, MTreeNode *node, int16_t x, int16_t y, int16_t origin_x,
                                int16_t origin_y, int16_t *out_x, int16_t *out_y, const shown_control_t *target );
// Adds delta to the number the control with that id shows, clamped to its
// range when it has one, written with its decimals, and sends its action.
// Problems go to error (may be NULL) with the result 0: "control id '%d' not
// found", "control id '%d' is not a number" (not an enabled text edit or
// label that takes numbers only). 0/1.
int32_t MenuAdjustNumber( menu_t *menu, int32_t control_id, float delta, MString *error );

// --- Drawing ----------------------------------------------------------------------

// Draws every control in pre-order, the focused control once more on top,
// then a dragged control with its subtree at the pointer; the context's
// drawn_menu names the menu meanwhile. A menu without a root draws nothing.
// 0/1.
int32_t MenuDraw( menu_t *menu, ui_draw_context_t *context );

// --- Drag and drop ------------------------------------------------------------------
//
// The left button in the open menu: a control without a zone mask is clicked
// when the button goes down (once per press); one with a mask is picked up
// (the top of its fall-through group) and dropped where the button goes up:
// on itself it is clicked, on a control whose drop zone shares a bit of its
// mask the two halves are dispatched as "drag action;drop action", anywhere
// else nothing happens. Both look at the control under the pointer now.

// The button went down with no drag under way. The control that held the
// keyboard lets go first (a focused edit commits) unless it was pressed. 0/1.
int32_t DragAndDropStart( void );
// The button is up with a drag under way; the drag fields are reset. 0/1.
int32_t DragAndDropEnd( void );
// Each frame of a drag: the farthest the pointer went from the start, in
// reference units, and that / 20 up to 1.0. It never shrinks.
void MenuUpdateDragDistanceRef( menu_t *menu );
// Dispatches "%s;%s" of the dragged control's drag action and the target's
// drop action. 0/1.
int32_t ShownControlDragAndDrop( shown_control_t *start, shown_control_t *end );
