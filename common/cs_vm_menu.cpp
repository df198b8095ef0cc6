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

// Number operands 1 .. count (at most 3); false when the code names no such
// variable.
static bool VmMenuNumbers( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t first,
                           int32_t count, const MVariant **numbers ) {
    for ( int32_t i = 0; i < count; i++ ) {
        numbers[ i ] = VmOperandVariant( context, env, first + i, MTYPE_INT32 );
        if ( numbers[ i ] == NULL ) {
            return false;
        }
    }
    return true;
}

static int32_t VmMenuError( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                            const char *text ) {
    return VmScriptError( context, env, opcode, "%s", text );
}

// Every menu instruction refuses a host without a menu.
static int32_t VmMenuNoTree( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode ) {
    return VmMenuError( context, env, opcode, "can not create menus in this context" );
}

// Empties the menu and tells the host.
static void VmMenuEmpty( menu_definition_t *menu, vmh_specific_context *env ) {
    MenuDefinitionEmpty( menu );
    if ( env->VmMenuClear != NULL ) {
        env->VmMenuClear( env->object_pointer );
    }
}

static int32_t VmMenuDeliver( vmh_specific_context *env ) {
    // A host that builds menus delivers them.
    M_ASSERT( env->VmMenuSend != NULL );
    if ( env->VmMenuSend( env->message_data, env->menu_tree ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Whole menu ------------------------------------------------------------------------

int32_t vmMenuClearAll( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_CLEAR_ALL );
    }
    VmMenuEmpty( menu, env );
    return SUCCESS;
}

int32_t vmMenuSend( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    if ( env->menu_tree == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_SEND );
    }
    if ( VmMenuDeliver( env ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuSendUpdate( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_SEND_UPDATE );
    }
    menu->is_update = 1;
    if ( VmMenuDeliver( env ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuClose( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_CLOSE );
    }
    VmMenuEmpty( menu, env );
    if ( VmMenuDeliver( env ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Stacks ------------------------------------------------------------------------------

int32_t vmMenuStack( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *stack_type = VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE );
    const MVariant *size[ 2 ];
    if ( stack_type == NULL || !VmMenuNumbers( context, env, 2, 2, size ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 4;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_STACK );
    }
    // "vertical" 1, "horizontal" 2 and "floating" 3 are the stack kinds.
    const int32_t kind = CustomValueToInt32( MCustomVariableGetValue( &stack_type->value.as_custom ) );
    if ( !ControlStackTypeIsValid( kind ) ) {
        return VmScriptError( context, env, VM_OP_MENU_STACK, "invalid stack value '%d'", kind );
    }
    if ( !MenuCanStartStack( menu, kind ) ) {
        return VmMenuError( context, env, VM_OP_MENU_STACK, "you must first add a stack to your menu" );
    }
    if ( MenuDefinitionStackStart( menu, kind, VmMenuInt16( size[ 0 ] ), VmMenuInt16( size[ 1 ] ), 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuScrollableStack( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *size[ 2 ];
    if ( !VmMenuNumbers( context, env, 1, 2, size ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_SCROLLABLE_STACK );
    }
    if ( !MenuCanStartStack( menu, CONTROL_STACK_VERTICAL ) ) {
        return VmMenuError( context, env, VM_OP_MENU_SCROLLABLE_STACK, "you must first add a stack to your menu" );
    }
    if ( MenuDefinitionStackStartScrollable( menu, VmMenuInt16( size[ 0 ] ), VmMenuInt16( size[ 1 ] ), 0 ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuSetBackground( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_SET_BACKGROUND );
    }
    if ( !MenuCurrentContainerExists( menu ) ) {
        return VmMenuError( context, env, VM_OP_MENU_SET_BACKGROUND, "can not set background in an empty menu" );
    }
    MenuCurrentControlSetBackground( menu, MENU_BACKGROUND_RESOURCE_ID );
    return SUCCESS;
}

int32_t vmMenuStackEnd( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_STACK_END );
    }
    bool success = false;
    if ( MenuCurrentContainerExists( menu ) ) {
        MenuDefinitionStackEnd( menu, &success );
    }
    if ( !success ) {
        return VmMenuError( context, env, VM_OP_MENU_STACK_END, "can not exit stack in an empty menu" );
    }
    return SUCCESS;
}

int32_t vmMenuStackSetPadding( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *padding[ 2 ];
    if ( !VmMenuNumbers( context, env, 1, 2, padding ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_STACK_SET_PADDING );
    }
    if ( !MenuCurrentContainerExists( menu ) ) {
        return VmMenuError( context, env, VM_OP_MENU_STACK_SET_PADDING, "can not set stack padding in an empty menu" );
    }
    const int16_t horizontal = VmMenuInt16( padding[ 0 ] );
    const int16_t vertical = VmMenuInt16( padding[ 1 ] );
    bool success = false;
    MenuCurrentContainerSetPadding( menu, &success, horizontal, horizontal, vertical, vertical );
    return SUCCESS;
}

int32_t vmMenuStackSetSpacing( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *spacing[ 2 ];
    if ( !VmMenuNumbers( context, env, 1, 2, spacing ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_STACK_SET_SPACING );
    }
    if ( !MenuCurrentContainerExists( menu ) ) {
        return VmMenuError( context, env, VM_OP_MENU_STACK_SET_SPACING, "can not set stack spacing in an empty menu" );
    }
    bool success = false;
    MenuCurrentContainerSetSpacing( menu, &success, VmMenuInt16( spacing[ 0 ] ), VmMenuInt16( spacing[ 1 ] ) );
    return SUCCESS;
}

int32_t vmMenuStackSetAlignment( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *alignment[ 2 ];
    if ( !VmMenuNumbers( context, env, 1, 2, alignment ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_STACK_SET_ALIGNMENT );
    }
    if ( !MenuCurrentContainerExists( menu ) ) {
        return VmMenuError( context, env, VM_OP_MENU_STACK_SET_ALIGNMENT,
                            "can not set stack alignment in an empty menu" );
    }
    bool success = false;
    control_definition_t *container = MenuDefinitionFindAndValidateCurrentContainer( menu, &success );
    container->horizontal_alignment = (uint8_t)alignment[ 0 ]->value.as_int32;
    container->vertical_alignment = (uint8_t)alignment[ 1 ]->value.as_int32;
    return SUCCESS;
}

int32_t vmMenuSetId( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *id[ 1 ];
    if ( !VmMenuNumbers( context, env, 1, 1, id ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 2;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_SET_ID );
    }
    if ( !MenuCurrentContainerExists( menu ) ) {
        return VmMenuError( context, env, VM_OP_MENU_SET_ID, "can not set stack id in an empty menu" );
    }
    MenuCurrentControlSetId( menu, id[ 0 ]->value.as_int32 );
    return SUCCESS;
}

// --- The last control ------------------------------------------------------------------

int32_t vmMenuSetPosition( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *position[ 2 ];
    if ( !VmMenuNumbers( context, env, 1, 2, position ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_SET_POSITION );
    }
    control_definition_t *last = MTreeNodeGetDataForChildNode( menu );
    if ( last == NULL ) {
        return VmMenuError( context, env, VM_OP_MENU_SET_POSITION, "can not set position in an empty menu" );
    }
    last->x_ref = VmMenuInt16( position[ 0 ] );
    last->y_ref = VmMenuInt16( position[ 1 ] );
    return SUCCESS;
}

int32_t vmMenuSetSize( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *size[ 2 ];
    if ( !VmMenuNumbers( context, env, 1, 2, size ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_SET_SIZE );
    }
    bool success = false;
    if ( MenuLastControlExists( menu ) ) {
        MenuLastControlSetSize( menu, VmMenuInt16( size[ 0 ] ), VmMenuInt16( size[ 1 ] ), &success );
    }
    if ( !success ) {
        return VmMenuError( context, env, VM_OP_MENU_SET_SIZE, "you must first add a widget to the current menu stack" );
    }
    return SUCCESS;
}

int32_t vmMenuSetStyle( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *style[ 1 ];
    if ( !VmMenuNumbers( context, env, 1, 1, style ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 2;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_SET_STYLE );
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

static const char vm_menu_no_stack[] = "you must first add a stack to your menu";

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
    if ( result == SUCCESS && MenuCanAddWidget( menu, &control, type ) ) {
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

int32_t vmMenuAddImage( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *size[ 2 ];
    if ( !VmMenuNumbers( context, env, 1, 2, size ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_ADD_IMAGE );
    }
    bool added = false;
    if ( vmMenuAddButtonOrLabel( menu, CONTROL_IMAGE, context->texture_id, VmMenuInt16( size[ 0 ] ),
                                 VmMenuInt16( size[ 1 ] ), NULL, NULL, NULL, NULL, &added ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !added ) {
        return VmMenuError( context, env, VM_OP_MENU_ADD_IMAGE, vm_menu_no_stack );
    }
    return SUCCESS;
}

// The four text operands of a button or a label.
static bool VmMenuTexts( vm_thread_context_base_t *context, vmh_specific_context *env, const MString **texts ) {
    for ( int32_t i = 0; i < 4; i++ ) {
        const MVariant *text = VmOperandVariant( context, env, 1 + i, MTYPE_STRING );
        if ( text == NULL ) {
            return false;
        }
        texts[ i ] = &text->value.as_string;
    }
    return true;
}

int32_t vmMenuAddButton( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *texts[ 4 ];
    if ( !VmMenuTexts( context, env, texts ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 5;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_ADD_BUTTON );
    }
    bool added = false;
    if ( vmMenuAddButtonOrLabel( menu, CONTROL_IMAGEBUTTON, context->texture_id, VM_MENU_BUTTON_SIZE,
                                 VM_MENU_BUTTON_SIZE, texts[ 0 ], texts[ 1 ], texts[ 2 ], texts[ 3 ],
                                 &added ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !added ) {
        return VmMenuError( context, env, VM_OP_MENU_ADD_BUTTON, vm_menu_no_stack );
    }
    return SUCCESS;
}

int32_t vmMenuAddLabel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *texts[ 4 ];
    if ( !VmMenuTexts( context, env, texts ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 5;
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        return VmMenuNoTree( context, env, VM_OP_MENU_ADD_LABEL );
    }
    // Kept to 16 bits whatever the length; computed without overflow.
    const uint32_t width = (uint32_t)texts[ 0 ]->len * VM_MENU_LABEL_CHAR_WIDTH + VM_MENU_LABEL_MARGIN;
    bool added = false;
    if ( vmMenuAddButtonOrLabel( menu, CONTROL_LABEL, context->texture_id, (int16_t)(uint16_t)width,
                                 VM_MENU_LABEL_HEIGHT, texts[ 0 ], texts[ 1 ], texts[ 2 ], texts[ 3 ],
                                 &added ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !added ) {
        return VmMenuError( context, env, VM_OP_MENU_ADD_LABEL, vm_menu_no_stack );
    }
    return SUCCESS;
}
