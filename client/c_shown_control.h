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

struct control_definition_t;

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
