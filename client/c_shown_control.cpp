#include "c_shown_control.h"

#include <cstdio>

#include "cs_control_definition.h"
#include "cs_error.h"

static const error_module_t error_module[] = { "client\\c_shown_control.cpp" };

int32_t ShownControlClickCommand( const MString *action, MString *command ) {
    if ( MStringCopy( command, action ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The action's prefix ("!" or "$"), then the declaration, then the rest.
static int32_t ShownControlDeclaredCommand( const MString *action, const char *declaration_head,
                                            const MString *value, const char *number, MString *command ) {
    const char *text = MStringText( action );
    const int32_t prefix = ( action != NULL && action->len > 0 && ( text[ 0 ] == '!' || text[ 0 ] == '$' ) ) ? 1 : 0;
    MStringEmpty( command );
    int32_t result = MStringAppendCharsN( command, text, prefix );
    if ( result == SUCCESS ) {
        result = MStringAppendChars( command, declaration_head );
    }
    if ( result == SUCCESS && value != NULL ) {
        MString escaped;
        MStringInit( &escaped );
        result = MStringEscape( &escaped, value );
        if ( result == SUCCESS ) {
            result = MStringAppend( command, &escaped );
        }
        MStringDestroy( &escaped );
        if ( result == SUCCESS ) {
            result = MStringAppendChars( command, "\"; " );
        }
    }
    if ( result == SUCCESS && number != NULL ) {
        result = MStringAppendChars( command, number );
        if ( result == SUCCESS ) {
            result = MStringAppendChars( command, "; " );
        }
    }
    if ( result == SUCCESS && action != NULL && action->len > prefix ) {
        result = MStringAppendCharsN( command, text + prefix, action->len - prefix );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShownControlTextEditCommand( const MString *action, const MString *typed, MString *command ) {
    if ( ShownControlDeclaredCommand( action, "value : text = \"", typed, NULL, command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShownControlDropDownCommand( const MString *action, int32_t entry_index, MString *command ) {
    char number[ 16 ];
    snprintf( number, sizeof( number ), "%d", (int)entry_index );
    if ( ShownControlDeclaredCommand( action, "value : number = ", NULL, number, command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShownControlDragAndDropCommand( const MString *drag_action, const MString *drop_action, MString *command,
                                        bool *made ) {
    *made = false;
    MStringEmpty( command );
    if ( MStringIsEmpty( drag_action ) || MStringIsEmpty( drop_action ) ) {
        return SUCCESS;
    }
    if ( MStringAppend( command, drag_action ) != SUCCESS || MStringAppendChars( command, ";" ) != SUCCESS ||
         MStringAppend( command, drop_action ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *made = true;
    return SUCCESS;
}

// --- Stack layout --------------------------------------------------------------

static MTreeNode *LayoutNodeOfData( void *data ) {
    return (MTreeNode *)( (uint8_t *)data - sizeof( MTreeNode ) );
}

static control_definition_t *LayoutChild( const MTree *tree, const MTreeNode *node, int32_t index ) {
    return (control_definition_t *)MTreeNodeGetDataForChildNode( tree, node, index );
}

// Server menus are peer input: an alignment outside 0 .. 3 counts as 0, the
// start, rather than stopping the game.
static int32_t LayoutAlignment( uint8_t alignment ) {
    return alignment <= 3 ? alignment : 0;
}

void MenuCurrentContainerSetCoordinatesForANewElement( control_definition_t *control,
                                                       const control_definition_t *container,
                                                       const control_definition_t *previous ) {
    int32_t x = 0;
    int32_t y = 0;
    if ( container == NULL ) {
        x = MENU_ROOT_DEFAULT_X;
        y = MENU_ROOT_DEFAULT_TOP - control->height_ref;
    } else if ( container->type == CONTROL_STACK_VERTICAL ) {
        if ( previous != NULL ) {
            y = previous->y_ref - container->spacing_y - control->height_ref;
        }
    } else if ( container->type == CONTROL_STACK_HORIZONTAL ) {
        if ( previous != NULL ) {
            x = previous->x_ref + previous->width_ref + container->spacing_x;
        }
    } else if ( previous != NULL ) {
        // A free stack, and any container that is no stack at all (a server
        // may nest controls under a label): side by side without gaps.
        x = previous->x_ref + previous->width_ref;
    }
    if ( control->x_ref == -1 ) {
        control->x_ref = (int16_t)x;
    }
    if ( control->y_ref == -1 ) {
        control->y_ref = (int16_t)y;
    }
}

void MenuShiftSiblings( const MTree *tree, MTreeNode *stack_node, const menu_children_box_t *box ) {
    const control_definition_t *stack = (const control_definition_t *)MTreeNodeGetData( stack_node );
    int16_t inner_width = (int16_t)( stack->width_ref - stack->padding_left - stack->padding_right );
    if ( stack->scrollable ) {
        inner_width = (int16_t)( inner_width - MENU_SCROLL_BAR_WIDTH_REF );
    }
    const int16_t inner_height = (int16_t)( stack->height_ref - stack->padding_top - stack->padding_bottom );
    const int32_t vertical = LayoutAlignment( stack->vertical_alignment );
    const int32_t horizontal = LayoutAlignment( stack->horizontal_alignment );
    int16_t dy;
    if ( vertical == 1 ) {
        dy = (int16_t)( stack->padding_bottom - box->y0 );
    } else if ( vertical == 3 ) {
        dy = (int16_t)( stack->padding_bottom + ( inner_height - box->y1 - box->y0 ) / 2 );
    } else {
        dy = (int16_t)( stack->padding_bottom + inner_height - box->y1 );
    }
    int16_t dx;
    if ( horizontal == 1 ) {
        dx = (int16_t)( stack->padding_left + inner_width - box->x1 );
    } else if ( horizontal == 3 ) {
        dx = (int16_t)( stack->padding_left + ( inner_width - box->x1 - box->x0 ) / 2 );
    } else {
        dx = (int16_t)( stack->padding_left - box->x0 );
    }
    if ( stack->type != CONTROL_STACK_HORIZONTAL && stack->type != CONTROL_STACK_VERTICAL ) {
        return;  // a free stack leaves its children where they are
    }
    for ( int32_t i = 0; i < stack_node->nb_children; i++ ) {
        control_definition_t *child = LayoutChild( tree, stack_node, i );
        child->x_ref = (int16_t)( child->x_ref + dx );
        if ( stack->type == CONTROL_STACK_HORIZONTAL ) {
            // Each child is also aligned within the row.
            if ( vertical == 1 ) {
                child->y_ref = (int16_t)( child->y_ref + dy );
            } else if ( vertical == 3 ) {
                child->y_ref = (int16_t)( ( box->y0 + box->y1 - child->height_ref ) / 2 + dy );
            } else {
                child->y_ref = (int16_t)( box->y1 - child->height_ref + dy );
            }
        } else {
            // Each child is also aligned within the column.
            child->y_ref = (int16_t)( child->y_ref + dy );
            if ( horizontal == 1 ) {
                child->x_ref = (int16_t)( box->x1 - child->width_ref + dx );
            } else if ( horizontal == 3 ) {
                child->x_ref = (int16_t)( ( box->x0 + box->x1 - child->width_ref ) / 2 + dx );
            }
        }
    }
}

int32_t MenuStackRender( const MTreeNodeVisit *visit, void *tree_context ) {
    const MTree *tree = (const MTree *)tree_context;
    control_definition_t *control = (control_definition_t *)visit->data;
    MTreeNode *node = LayoutNodeOfData( visit->data );
    if ( ControlIsStack( control ) ) {
        menu_children_box_t box = { -1, -1, -1, -1 };
        for ( int32_t i = 0; i < node->nb_children; i++ ) {
            const control_definition_t *child = LayoutChild( tree, node, i );
            const int32_t x0 = child->x_ref;
            const int32_t y0 = child->y_ref;
            const int32_t x1 = child->x_ref + child->width_ref;
            const int32_t y1 = child->y_ref + child->height_ref;
            if ( i == 0 ) {
                box = { x0, y0, x1, y1 };
            } else {
                box.x0 = x0 < box.x0 ? x0 : box.x0;
                box.y0 = y0 < box.y0 ? y0 : box.y0;
                box.x1 = x1 > box.x1 ? x1 : box.x1;
                box.y1 = y1 > box.y1 ? y1 : box.y1;
            }
        }
        if ( control->width_ref < 0 ) {
            control->width_ref = (int16_t)( control->padding_left + control->padding_right + ( box.x1 - box.x0 ) );
        }
        if ( control->height_ref < 0 ) {
            control->height_ref = (int16_t)( control->padding_bottom + control->padding_top + ( box.y1 - box.y0 ) );
        }
        MenuShiftSiblings( tree, node, &box );
    }
    const control_definition_t *container = (const control_definition_t *)visit->parent_data;
    const control_definition_t *previous = NULL;
    if ( container != NULL && visit->index_in_parent >= 1 ) {
        previous = LayoutChild( tree, node->parent, visit->index_in_parent - 1 );
    }
    MenuCurrentContainerSetCoordinatesForANewElement( control, container, previous );
    return 0;
}

void MenuLayout( MTree *tree ) {
    if ( MTreeIsEmpty( tree ) ) {
        return;
    }
    MTreeForEachLeavesFirst( tree, MenuStackRender, tree );
}
