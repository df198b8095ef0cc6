#include "cs_vm_menu.h"

#include <cstddef>
#include <type_traits>

#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_menu_definition.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_flow.h"

static const error_module_t error_module[] = { "common\\cs_vm_menu.cpp" };

// Hosts hand the address of their menu's tree, which is the address of the
// menu record itself.
static_assert( std::is_standard_layout<menu_definition_t>::value, "menu record reached through its tree" );
static_assert( offsetof( menu_definition_t, tree ) == 0, "the tree comes first in the menu record" );

menu_definition_t *VmMenuDefinition( const vmh_specific_context *env ) {
    return reinterpret_cast<menu_definition_t *>( env->menu_tree );
}

// The low 16 bits of a number operand.
static inline int16_t VmMenuInt16( const MVariant *number ) {
    return (int16_t)(uint16_t)(uint32_t)number->value.as_int32;
}

static int32_t VmMenuError( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                            const char *text ) {
    return VmScriptError( context, env, opcode, "%s", text );
}

// Empties the menu and tells the host.
static void VmMenuEmpty( menu_definition_t *menu, vmh_specific_context *env ) {
    MenuDefinitionEmpty( menu );
    if ( env->VmMenuClear != NULL ) {
        env->VmMenuClear( env->object_pointer );
    }
}

static int32_t VmMenuDeliver( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode ) {
    // A host that builds menus delivers them.
    M_ASSERT( env->VmMenuSend != NULL );
    MString refusal;
    MStringInit( &refusal );
    int32_t result = env->VmMenuSend( env->message_data, env->menu_tree, &refusal );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    } else if ( refusal.len > 0 ) {
        result = VmMenuError( context, env, opcode, MStringText( &refusal ) );
    }
    MStringDestroy( &refusal );
    return result;
}

// --- What each instruction needs ---------------------------------------------------------
//
// Every menu instruction refuses a host without a menu ("can not create menus
// in this context"). Some need more of the menu than that, and the builders
// end the program when it is missing; the row names what is needed and the
// script error that replaces the builder's assertion.

#define VM_MENU_NEEDS_TREE 0          // a menu, whatever it holds
#define VM_MENU_NEEDS_CONTAINER 1     // a current container (a stack)
#define VM_MENU_NEEDS_LAST_CONTROL 2  // a last control
#define VM_MENU_NEEDS_STACK_ROOM 3    // room for a new stack: an empty menu or a current container

static const char vm_menu_no_stack[] = "you must first add a stack to your menu";
#define VM_MENU_TOO_LARGE_FORMAT "a menu can hold at most %d bytes, the most that can be sent"
#define VM_MENU_TOO_DEEP_FORMAT "menu stacks can nest at most %d deep"

struct vm_menu_instruction_t {
    int32_t opcode;
    int32_t needs;        // VM_MENU_NEEDS_*
    const char *refusal;  // the script error when the menu has not got it
};

// Index: opcode - VM_OP_MENU_CLEAR_ALL. "menu_stack" checks its room itself,
// after the stack kind; the widgets find out whether a stack is open only by
// adding to it.
static const vm_menu_instruction_t vm_menu_instructions[] = {
    { VM_OP_MENU_CLEAR_ALL, VM_MENU_NEEDS_TREE, NULL },
    { VM_OP_MENU_STACK, VM_MENU_NEEDS_TREE, NULL },
    { VM_OP_MENU_SCROLLABLE_STACK, VM_MENU_NEEDS_STACK_ROOM, vm_menu_no_stack },
    { VM_OP_MENU_SET_BACKGROUND, VM_MENU_NEEDS_CONTAINER, "can not set background in an empty menu" },
    { VM_OP_MENU_STACK_END, VM_MENU_NEEDS_CONTAINER, "can not exit stack in an empty menu" },
    { VM_OP_MENU_STACK_SET_PADDING, VM_MENU_NEEDS_CONTAINER, "can not set stack padding in an empty menu" },
    { VM_OP_MENU_STACK_SET_SPACING, VM_MENU_NEEDS_CONTAINER, "can not set stack spacing in an empty menu" },
    { VM_OP_MENU_STACK_SET_ALIGNMENT, VM_MENU_NEEDS_CONTAINER, "can not set stack alignment in an empty menu" },
    { VM_OP_MENU_SET_POSITION, VM_MENU_NEEDS_LAST_CONTROL, "can not set position in an empty menu" },
    { VM_OP_MENU_SEND, VM_MENU_NEEDS_TREE, NULL },
    { VM_OP_MENU_SEND_UPDATE, VM_MENU_NEEDS_TREE, NULL },
    { VM_OP_MENU_CLOSE, VM_MENU_NEEDS_TREE, NULL },
    { VM_OP_MENU_ADD_IMAGE, VM_MENU_NEEDS_TREE, NULL },
    { VM_OP_MENU_ADD_BUTTON, VM_MENU_NEEDS_TREE, NULL },
    { VM_OP_MENU_ADD_LABEL, VM_MENU_NEEDS_TREE, NULL },
    { VM_OP_MENU_SET_ID, VM_MENU_NEEDS_CONTAINER, "can not set stack id in an empty menu" },
    { VM_OP_MENU_SET_SIZE, VM_MENU_NEEDS_LAST_CONTROL, "you must first add a widget to the current menu stack" },
    { VM_OP_MENU_SET_STYLE, VM_MENU_NEEDS_TREE, NULL },  // the builder words its own refusal
};
static_assert( sizeof( vm_menu_instructions ) / sizeof( vm_menu_instructions[ 0 ] ) ==
                   VM_OP_MENU_SET_STYLE - VM_OP_MENU_CLEAR_ALL + 1,
               "one row per menu instruction" );

// The menu an instruction may work on, once ip has moved past it: NULL when
// the instruction ends here with a script error, *result then being what the
// handler returns.
static menu_definition_t *VmMenuOpen( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                      int32_t *result ) {
    const vm_menu_instruction_t *row = &vm_menu_instructions[ opcode - VM_OP_MENU_CLEAR_ALL ];
    M_ASSERT( row->opcode == opcode );
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        *result = VmMenuError( context, env, opcode, "can not create menus in this context" );
        return NULL;
    }
    bool ready;
    switch ( row->needs ) {
        case VM_MENU_NEEDS_CONTAINER:
            ready = MenuCurrentContainerExists( menu );
            break;
        case VM_MENU_NEEDS_LAST_CONTROL:
            ready = MenuLastControlExists( menu );
            break;
        case VM_MENU_NEEDS_STACK_ROOM:
            ready = MenuCanStartStack( menu, CONTROL_STACK_VERTICAL );
            break;
        default:
            ready = true;
            break;
    }
    if ( !ready ) {
        *result = VmMenuError( context, env, opcode, row->refusal );
        return NULL;
    }
    return menu;
}

// Operands first .. first + count - 1, of one variant type; false when the
// code names no such variable.
static bool VmMenuOperands( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t first,
                            int32_t count, int32_t variant_type, const MVariant **operands ) {
    for ( int32_t i = 0; i < count; i++ ) {
        operands[ i ] = VmOperandVariant( context, env, first + i, variant_type );
        if ( operands[ i ] == NULL ) {
            return false;
        }
    }
    return true;
}

// The start of every menu instruction whose `count` operands (none at all for
// most) are of one variant type: the operands (damaged code stops the
// thread), ip past them, then VmMenuOpen. NULL when the instruction ends here, *result then being what
// the handler returns.
static menu_definition_t *VmMenuBegin( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                       int32_t variant_type, int32_t count, const MVariant **operands,
                                       int32_t *result ) {
    if ( !VmMenuOperands( context, env, 1, count, variant_type, operands ) ) {
        *result = VmThreadDamaged( context, env );
        return NULL;
    }
    context->ip += 1 + count;
    return VmMenuOpen( context, env, opcode, result );
}

// --- Whole menu ------------------------------------------------------------------------

int32_t vmMenuClearAll( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_CLEAR_ALL, MTYPE_UNSPECIFIED, 0, NULL, &result );
    if ( menu == NULL ) {
        return result;
    }
    VmMenuEmpty( menu, env );
    return SUCCESS;
}

int32_t vmMenuSend( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result;
    if ( VmMenuBegin( context, env, VM_OP_MENU_SEND, MTYPE_UNSPECIFIED, 0, NULL, &result ) == NULL ) {
        return result;
    }
    if ( VmMenuDeliver( context, env, VM_OP_MENU_SEND ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuSendUpdate( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_SEND_UPDATE, MTYPE_UNSPECIFIED, 0, NULL, &result );
    if ( menu == NULL ) {
        return result;
    }
    menu->is_update = 1;
    if ( VmMenuDeliver( context, env, VM_OP_MENU_SEND_UPDATE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuClose( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_CLOSE, MTYPE_UNSPECIFIED, 0, NULL, &result );
    if ( menu == NULL ) {
        return result;
    }
    VmMenuEmpty( menu, env );
    if ( VmMenuDeliver( context, env, VM_OP_MENU_CLOSE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Stacks ------------------------------------------------------------------------------

// A menu past a bound can never reach the player: it is emptied, as the
// client leaves a refused menu empty, so that it neither holds the server's
// memory nor keeps the player's own menu from opening (the menu of more
// actions waits while a spell's menu is being built). The script error
// names the bound.
static int32_t VmMenuRefuse( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                             menu_definition_t *menu, const char *format, int32_t bound ) {
    VmMenuEmpty( menu, env );
    return VmScriptError( context, env, opcode, format, bound );
}

// A new stack in the current container (or as the root) fits the menu's
// bounds; else the menu is emptied (see VmMenuRefuse) and the script error
// names the bound that it would pass.
static bool VmMenuStackFits( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                             menu_definition_t *menu, int32_t *result ) {
    control_definition_t stack;
    control_definition_tInit( &stack );
    control_definition_tCreate( &stack );
    const int64_t size = MenuNodesSerializedSize( menu ) + MenuNodeSerializedSize( &stack );
    control_definition_tDestroy( &stack );
    if ( MenuCurrentContainerDepth( menu ) + 2 > VM_MENU_STACK_DEPTH_MAX ) {
        *result = VmMenuRefuse( context, env, opcode, menu, VM_MENU_TOO_DEEP_FORMAT, VM_MENU_STACK_DEPTH_MAX );
        return false;
    }
    if ( size > VM_MENU_SIZE_MAX ) {
        *result = VmMenuRefuse( context, env, opcode, menu, VM_MENU_TOO_LARGE_FORMAT, VM_MENU_SIZE_MAX );
        return false;
    }
    return true;
}

int32_t vmMenuStack( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *stack_type = VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE );
    const MVariant *size[ 2 ];
    if ( stack_type == NULL || !VmMenuOperands( context, env, 2, 2, MTYPE_INT32, size ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 4;
    int32_t result;
    menu_definition_t *menu = VmMenuOpen( context, env, VM_OP_MENU_STACK, &result );
    if ( menu == NULL ) {
        return result;
    }
    // "vertical" 1, "horizontal" 2 and "floating" 3 are the stack kinds.
    const int32_t kind = CustomValueToInt32( MCustomVariableGetValue( &stack_type->value.as_custom ) );
    if ( !ControlStackTypeIsValid( kind ) ) {
        return VmScriptError( context, env, VM_OP_MENU_STACK, "invalid stack value '%d'", kind );
    }
    if ( !MenuCanStartStack( menu, kind ) ) {
        return VmMenuError( context, env, VM_OP_MENU_STACK, vm_menu_no_stack );
    }
    if ( !VmMenuStackFits( context, env, VM_OP_MENU_STACK, menu, &result ) ) {
        return result;
    }
    if ( MenuDefinitionStackStart( menu, kind, VmMenuInt16( size[ 0 ] ), VmMenuInt16( size[ 1 ] ), 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuScrollableStack( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *size[ 2 ];
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_SCROLLABLE_STACK, MTYPE_INT32, 2, size, &result );
    if ( menu == NULL || !VmMenuStackFits( context, env, VM_OP_MENU_SCROLLABLE_STACK, menu, &result ) ) {
        return result;
    }
    if ( MenuDefinitionStackStartScrollable( menu, VmMenuInt16( size[ 0 ] ), VmMenuInt16( size[ 1 ] ), 0 ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuSetBackground( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_SET_BACKGROUND, MTYPE_UNSPECIFIED, 0, NULL, &result );
    if ( menu == NULL ) {
        return result;
    }
    MenuCurrentControlSetBackground( menu, MENU_BACKGROUND_RESOURCE_ID );
    return SUCCESS;
}

int32_t vmMenuStackEnd( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_STACK_END, MTYPE_UNSPECIFIED, 0, NULL, &result );
    if ( menu == NULL ) {
        return result;
    }
    bool success = false;
    MenuDefinitionStackEnd( menu, &success );
    return SUCCESS;
}

int32_t vmMenuStackSetPadding( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *padding[ 2 ];
    int32_t result;
    menu_definition_t *menu =
        VmMenuBegin( context, env, VM_OP_MENU_STACK_SET_PADDING, MTYPE_INT32, 2, padding, &result );
    if ( menu == NULL ) {
        return result;
    }
    const int16_t horizontal = VmMenuInt16( padding[ 0 ] );
    const int16_t vertical = VmMenuInt16( padding[ 1 ] );
    bool success = false;
    MenuCurrentContainerSetPadding( menu, &success, horizontal, horizontal, vertical, vertical );
    return SUCCESS;
}

int32_t vmMenuStackSetSpacing( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *spacing[ 2 ];
    int32_t result;
    menu_definition_t *menu =
        VmMenuBegin( context, env, VM_OP_MENU_STACK_SET_SPACING, MTYPE_INT32, 2, spacing, &result );
    if ( menu == NULL ) {
        return result;
    }
    bool success = false;
    MenuCurrentContainerSetSpacing( menu, &success, VmMenuInt16( spacing[ 0 ] ), VmMenuInt16( spacing[ 1 ] ) );
    return SUCCESS;
}

int32_t vmMenuStackSetAlignment( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *alignment[ 2 ];
    int32_t result;
    menu_definition_t *menu =
        VmMenuBegin( context, env, VM_OP_MENU_STACK_SET_ALIGNMENT, MTYPE_INT32, 2, alignment, &result );
    if ( menu == NULL ) {
        return result;
    }
    bool success = false;
    control_definition_t *container = MenuDefinitionFindAndValidateCurrentContainer( menu, &success );
    container->horizontal_alignment = (uint8_t)alignment[ 0 ]->value.as_int32;
    container->vertical_alignment = (uint8_t)alignment[ 1 ]->value.as_int32;
    return SUCCESS;
}

int32_t vmMenuSetId( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *id[ 1 ];
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_SET_ID, MTYPE_INT32, 1, id, &result );
    if ( menu == NULL ) {
        return result;
    }
    MenuCurrentControlSetId( menu, id[ 0 ]->value.as_int32 );
    return SUCCESS;
}

// --- The last control ------------------------------------------------------------------

int32_t vmMenuSetPosition( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *position[ 2 ];
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_SET_POSITION, MTYPE_INT32, 2, position, &result );
    if ( menu == NULL ) {
        return result;
    }
    control_definition_t *last = MTreeNodeGetDataForChildNode( menu );
    last->x_ref = VmMenuInt16( position[ 0 ] );
    last->y_ref = VmMenuInt16( position[ 1 ] );
    return SUCCESS;
}

int32_t vmMenuSetSize( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *size[ 2 ];
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_SET_SIZE, MTYPE_INT32, 2, size, &result );
    if ( menu == NULL ) {
        return result;
    }
    bool success = false;
    MenuLastControlSetSize( menu, VmMenuInt16( size[ 0 ] ), VmMenuInt16( size[ 1 ] ), &success );
    return SUCCESS;
}

int32_t vmMenuSetStyle( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *style[ 1 ];
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_SET_STYLE, MTYPE_INT32, 1, style, &result );
    if ( menu == NULL ) {
        return result;
    }
    if ( MenuLastControlSetStyle( menu, style[ 0 ]->value.as_int32, &context->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &context->error_message ) &&
         ContextFormatErrorMessage( context, env, VM_OP_MENU_SET_STYLE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Widgets ---------------------------------------------------------------------------

int32_t vmMenuAddButtonOrLabel( menu_definition_t *menu, int32_t type, int32_t image_resource_id, int16_t width,
                                int16_t height, const MString *text, const MString *action,
                                const MString *drag_action, const MString *drop_action, bool *added ) {
    *added = false;
    control_definition_t control;
    control_definition_tInit( &control );
    int32_t result = control_definition_tCreate( &control );
    if ( result == SUCCESS ) {
        result = MStringCopy( &control.text, text );
    }
    if ( result == SUCCESS ) {
        const bool draggable = drag_action != NULL && !MStringIsEmpty( drag_action );
        const bool drop_zone = drop_action != NULL && !MStringIsEmpty( drop_action );
        result = ControlDefinitionSetActions( &control, action, drag_action, drop_action, draggable ? -1 : 0,
                                              drop_zone ? 1 : 0 );
    }
    // The drag and drop bits come with their commands by construction; the
    // check keeps the builder's invariant out of a script's reach all the same.
    const bool fits = MenuNodesSerializedSize( menu ) + MenuNodeSerializedSize( &control ) <= VM_MENU_SIZE_MAX;
    if ( result == SUCCESS && fits && MenuCanAddWidget( menu, &control, type ) ) {
        result = MenuDefinitionAddItemDragDropSimpleProtected( menu, type, image_resource_id, &control, 0, width,
                                                               height, added );
    }
    control_definition_tDestroy( &control );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Adds a widget showing the thread's texture to the current stack; texts are
// the four text operands of a button or a label, NULL for an image. A menu
// without an open stack is refused.
static int32_t VmMenuAddWidget( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                menu_definition_t *menu, int32_t type, int16_t width, int16_t height,
                                const MVariant *const *texts ) {
    const MString *strings[ 4 ] = {};
    for ( int32_t i = 0; texts != NULL && i < 4; i++ ) {
        strings[ i ] = &texts[ i ]->value.as_string;
    }
    bool added = false;
    if ( vmMenuAddButtonOrLabel( menu, type, context->texture_id, width, height, strings[ 0 ], strings[ 1 ],
                                 strings[ 2 ], strings[ 3 ], &added ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !added && !MenuCurrentContainerExists( menu ) ) {
        return VmMenuError( context, env, opcode, vm_menu_no_stack );
    }
    if ( !added ) {
        return VmMenuRefuse( context, env, opcode, menu, VM_MENU_TOO_LARGE_FORMAT, VM_MENU_SIZE_MAX );
    }
    return SUCCESS;
}

int32_t vmMenuAddImage( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *size[ 2 ];
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_ADD_IMAGE, MTYPE_INT32, 2, size, &result );
    if ( menu == NULL ) {
        return result;
    }
    return VmMenuAddWidget( context, env, VM_OP_MENU_ADD_IMAGE, menu, CONTROL_IMAGE, VmMenuInt16( size[ 0 ] ),
                            VmMenuInt16( size[ 1 ] ), NULL );
}

int32_t vmMenuAddButton( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *texts[ 4 ];
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_ADD_BUTTON, MTYPE_STRING, 4, texts, &result );
    if ( menu == NULL ) {
        return result;
    }
    return VmMenuAddWidget( context, env, VM_OP_MENU_ADD_BUTTON, menu, CONTROL_IMAGEBUTTON, VM_MENU_BUTTON_SIZE,
                            VM_MENU_BUTTON_SIZE, texts );
}

int32_t vmMenuAddLabel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *texts[ 4 ];
    int32_t result;
    menu_definition_t *menu = VmMenuBegin( context, env, VM_OP_MENU_ADD_LABEL, MTYPE_STRING, 4, texts, &result );
    if ( menu == NULL ) {
        return result;
    }
    // Kept to 16 bits whatever the length; computed without overflow.
    const uint32_t width = (uint32_t)texts[ 0 ]->value.as_string.len * VM_MENU_LABEL_CHAR_WIDTH + VM_MENU_LABEL_MARGIN;
    return VmMenuAddWidget( context, env, VM_OP_MENU_ADD_LABEL, menu, CONTROL_LABEL, (int16_t)(uint16_t)width,
                            VM_MENU_LABEL_HEIGHT, texts );
}
