// Base instructions, menus: scripts build a menu (a tree of stacks and
// widgets, cs_menu_definition.h) and send it to its viewer (opcodes 63 .. 80).
//
// The menu under construction is the environment's menu_tree: the `tree` of
// the host's menu_definition_t (for an entity the menu of the player it
// serves, for the client its own), NULL where menus cannot be built. The
// host's VmMenuSend delivers it and VmMenuClear hears when it was emptied.
//
// The instructions are thin: they read their operands, call the builders or
// set one field of a control definition, and turn every "cannot" into a
// script error. Whatever the builders would refuse with a fatal assertion (no
// current stack, no last control, a bad stack kind, drag or drop bits without
// their commands) is checked here first: a script is outside input.
//
// Numbers used as sizes, positions, paddings and spacings keep their low 16
// bits. Widgets show the thread's texture_id as their image.
//
// A script's menu stays one the player can be sent: a stack or widget that
// would take its nodes past VM_MENU_SIZE_MAX bytes in the serialized form,
// or a stack nested deeper than the client reads, is refused with a script
// error naming the limit, and the menu is emptied: it could never be sent, and
// a loop that never sends cannot grow the server.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"
#include "cs_mtree.h"
#include "cs_network.h"

struct menu_definition_t;

#define VM_OP_MENU_CLEAR_ALL 63
#define VM_OP_MENU_STACK 64
#define VM_OP_MENU_SCROLLABLE_STACK 65
#define VM_OP_MENU_SET_BACKGROUND 66
#define VM_OP_MENU_STACK_END 67
#define VM_OP_MENU_STACK_SET_PADDING 68
#define VM_OP_MENU_STACK_SET_SPACING 69
#define VM_OP_MENU_STACK_SET_ALIGNMENT 70
#define VM_OP_MENU_SET_POSITION 71
#define VM_OP_MENU_SEND 72
#define VM_OP_MENU_SEND_UPDATE 73
#define VM_OP_MENU_CLOSE 74
#define VM_OP_MENU_ADD_IMAGE 75
#define VM_OP_MENU_ADD_BUTTON 76
#define VM_OP_MENU_ADD_LABEL 77
#define VM_OP_MENU_SET_ID 78
#define VM_OP_MENU_SET_SIZE 79
#define VM_OP_MENU_SET_STYLE 80

// The serialized bytes a script's menu may hold in its nodes: the largest
// message that can be sent; past it the menu could never reach the player.
#define VM_MENU_SIZE_MAX MAX_TRANSMISSION_SIZE
// Stacks nest at most this deep, the root counting as one: the client reads
// trees whose nodes sit at most MTREE_DEPTH_MAX below the root, and the
// deepest stack must still hold its widgets.
#define VM_MENU_STACK_DEPTH_MAX MTREE_DEPTH_MAX

// Buttons added by scripts are square; labels are as high as a button.
#define VM_MENU_BUTTON_SIZE 40
#define VM_MENU_LABEL_HEIGHT 40
// A label is (text length x 30 + 12) wide, kept to 16 bits.
#define VM_MENU_LABEL_CHAR_WIDTH 30
#define VM_MENU_LABEL_MARGIN 12

// The menu record behind an environment's menu_tree (its first member), or
// NULL when the host builds no menus.
menu_definition_t *VmMenuDefinition( const vmh_specific_context *env );

// Shared body of "menu_add_button" and "menu_add_label", also for the hosts'
// own menu instructions: a widget of `type` whose text, action, drag and drop
// commands are the four texts (NULL gives an empty one); a drag command makes
// it draggable to every zone, a drop command makes it drop zone 1. It is added
// to the current stack showing image_resource_id (the instructions pass the
// thread's texture_id). *added is false when no stack is open or when the
// widget would take the menu past VM_MENU_SIZE_MAX. 0/1.
int32_t vmMenuAddButtonOrLabel( menu_definition_t *menu, int32_t type, int32_t image_resource_id, int16_t width,
                                int16_t height, const MString *text, const MString *action,
                                const MString *drag_action, const MString *drop_action, bool *added );

int32_t vmMenuClearAll( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuStack( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuScrollableStack( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuSetBackground( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuStackEnd( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuStackSetPadding( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuStackSetSpacing( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuStackSetAlignment( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuSetPosition( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuSend( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuSendUpdate( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuClose( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuAddImage( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuAddButton( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuAddLabel( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuSetId( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuSetSize( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuSetStyle( vm_thread_context_base_t *context, vmh_specific_context *env );
