#include "c_shown_control.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "c_main.h"
#include "c_text_edit_base.h"
#include "c_ui_state.h"

#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "sys_window.h"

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

// --- Shown controls: the record ---------------------------------------------------

void shown_control_tInit( shown_control_t *control ) { control_definition_tInit( &control->definition ); }

int32_t shown_control_tCreate( shown_control_t *control ) {
    return control_definition_tCreate( &control->definition );
}

void shown_control_tDestroy( shown_control_t *control ) { control_definition_tDestroy( &control->definition ); }

int32_t shown_control_tSerialize( const shown_control_t *control, MArray *bytes ) {
    if ( control_definition_tSerialize( &control->definition, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->cursor_position ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->persistent_multiline_shift ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->persistent_horizontal_shift ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, control->under_hover ? 1 : 0 ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->state ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->bbox_ref_abs.x_min ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->bbox_ref_abs.y_min ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->bbox_ref_abs.x_max ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->bbox_ref_abs.y_max ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, control->bbox_ref_abs.is_valid ? 1 : 0 ) != SUCCESS ||
         MArrayUint8AppendLE( bytes, 0, 3 ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->bbox_ref_x_shift ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->bbox_ref_y_shift ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->selected_entry ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->entry_under_hover ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->vertical_offset_ref ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, control->scrollable_content_height_ref ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t shown_control_tDeserialize( shown_control_t *control, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( ! *valid ) {
        return SUCCESS;
    }
    if ( control_definition_tDeserialize( &control->definition, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint8_t flag = 0;
    uint64_t padding = 0;
    // Each read leaves the field alone and clears valid when the bytes run out.
    if ( ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->cursor_position ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->persistent_multiline_shift ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->persistent_horizontal_shift ) ||
         ! MArrayUint8ReadUint8( bytes, cursor, valid, &flag ) ) {
        return SUCCESS;
    }
    control->under_hover = flag != 0;
    if ( ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->state ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->bbox_ref_abs.x_min ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->bbox_ref_abs.y_min ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->bbox_ref_abs.x_max ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->bbox_ref_abs.y_max ) ||
         ! MArrayUint8ReadUint8( bytes, cursor, valid, &flag ) ) {
        return SUCCESS;
    }
    control->bbox_ref_abs.is_valid = flag != 0;
    if ( ! MArrayUint8ReadLE( bytes, cursor, valid, 3, &padding ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->bbox_ref_x_shift ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->bbox_ref_y_shift ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->selected_entry ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->entry_under_hover ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->vertical_offset_ref ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->scrollable_content_height_ref ) ) {
        return SUCCESS;
    }
    return SUCCESS;
}

int32_t shown_control_tCopy( shown_control_t *target, const shown_control_t *source ) {
    if ( control_definition_tCopy( &target->definition, &source->definition ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->cursor_position = source->cursor_position;
    target->persistent_multiline_shift = source->persistent_multiline_shift;
    target->persistent_horizontal_shift = source->persistent_horizontal_shift;
    target->under_hover = source->under_hover;
    target->state = source->state;
    target->bbox_ref_abs = source->bbox_ref_abs;
    target->bbox_ref_x_shift = source->bbox_ref_x_shift;
    target->bbox_ref_y_shift = source->bbox_ref_y_shift;
    target->selected_entry = source->selected_entry;
    target->entry_under_hover = source->entry_under_hover;
    target->vertical_offset_ref = source->vertical_offset_ref;
    target->scrollable_content_height_ref = source->scrollable_content_height_ref;
    return SUCCESS;
}

void shown_control_tDumpLine( const shown_control_t *control, FILE *file ) {
    fprintf( file, "ST%d HOV:%c C%d VOFF:%d SEL:%d HOV:%d ABS ( %d, %d ) - ( %d, %d )[%c] // ", control->state,
             control->under_hover ? 'Y' : 'N', control->cursor_position, control->vertical_offset_ref,
             control->selected_entry, control->entry_under_hover, control->bbox_ref_abs.x_min,
             control->bbox_ref_abs.y_min, control->bbox_ref_abs.x_max, control->bbox_ref_abs.y_max,
             control->bbox_ref_abs.is_valid ? 'Y' : 'N' );
    fflush( file );
    control_definition_tDump( &control->definition, 0, file );
    fflush( file );
    fputs( "\n", file );
    fflush( file );
}

void shown_control_tDump( const shown_control_t *control, int32_t /* indentation */, FILE *file ) {
    shown_control_tDumpLine( control, file );
}

bool shown_control_tIsEqual( const shown_control_t *a, const shown_control_t *b ) {
    return control_definition_tIsEqual( &a->definition, &b->definition ) &&
           a->cursor_position == b->cursor_position &&
           a->persistent_multiline_shift == b->persistent_multiline_shift &&
           a->persistent_horizontal_shift == b->persistent_horizontal_shift && a->under_hover == b->under_hover &&
           a->state == b->state && a->bbox_ref_abs.x_min == b->bbox_ref_abs.x_min &&
           a->bbox_ref_abs.y_min == b->bbox_ref_abs.y_min && a->bbox_ref_abs.x_max == b->bbox_ref_abs.x_max &&
           a->bbox_ref_abs.y_max == b->bbox_ref_abs.y_max && a->bbox_ref_abs.is_valid == b->bbox_ref_abs.is_valid &&
           a->bbox_ref_x_shift == b->bbox_ref_x_shift && a->bbox_ref_y_shift == b->bbox_ref_y_shift &&
           a->selected_entry == b->selected_entry && a->entry_under_hover == b->entry_under_hover &&
           a->vertical_offset_ref == b->vertical_offset_ref &&
           a->scrollable_content_height_ref == b->scrollable_content_height_ref;
}

int32_t shown_control_tMemorySize( const shown_control_t *control ) {
    // The definition's size already counts its own record; the runtime fields
    // add the rest of this record.
    return control_definition_tMemorySize( &control->definition ) +
           (int32_t)( sizeof( shown_control_t ) - sizeof( control_definition_t ) );
}

static void ShownInitSlot( void *e ) { shown_control_tInit( (shown_control_t *)e ); }
static int32_t ShownCreateSlot( void *e ) { return shown_control_tCreate( (shown_control_t *)e ); }
static void ShownDestroySlot( void *e ) { shown_control_tDestroy( (shown_control_t *)e ); }
static int32_t ShownSerializeSlot( const void *e, MArray *bytes ) {
    return shown_control_tSerialize( (const shown_control_t *)e, bytes );
}
static int32_t ShownDeserializeSlot( void *e, const MArray *bytes, int32_t *cursor, bool *valid ) {
    return shown_control_tDeserialize( (shown_control_t *)e, bytes, cursor, valid );
}
static int32_t ShownCopySlot( void *t, const void *s ) {
    return shown_control_tCopy( (shown_control_t *)t, (const shown_control_t *)s );
}
static void ShownDumpSlot( const void *e, int32_t indentation, FILE *file ) {
    shown_control_tDump( (const shown_control_t *)e, indentation, file );
}
static bool ShownIsEqualSlot( const void *a, const void *b ) {
    return shown_control_tIsEqual( (const shown_control_t *)a, (const shown_control_t *)b );
}
static int32_t ShownMemorySizeSlot( const void *e ) { return shown_control_tMemorySize( (const shown_control_t *)e ); }

const ClassMethods shown_control_t_class_methods = {
    ShownInitSlot, ShownCreateSlot,   ShownDestroySlot, ShownSerializeSlot,  ShownDeserializeSlot,
    ShownCopySlot, ShownDumpSlot,     ShownIsEqualSlot, ShownMemorySizeSlot,
};

// --- Conversion ---------------------------------------------------------------------

int32_t ShownControlCreateFromDefinition( shown_control_t *target, const control_definition_t *source ) {
    if ( control_definition_tCopy( &target->definition, source ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    control_definition_t *d = &target->definition;
    if ( ! ControlTypeIsValid( d->type ) ) {
        d->type = CONTROL_LABEL;
    }
    if ( d->horizontal_alignment > 3 ) {
        d->horizontal_alignment = 0;
    }
    if ( d->vertical_alignment > 3 ) {
        d->vertical_alignment = 0;
    }
    if ( d->state_fallthrough && d->state_distribute ) {
        d->state_fallthrough = 0;
    }
    if ( d->type == CONTROL_TEXTEDIT || d->type == CONTROL_DROPDOWNLIST ) {
        // Focus belongs to one edit or list: handed up to a stack, or down to
        // a label, it would reach a control that cannot take it.
        d->state_fallthrough = 0;
        d->state_distribute = 0;
    }
    if ( d->drag_action.len == 0 ) {
        d->drag_target_zone_mask = 0;
    }
    if ( d->drop_action.len == 0 ) {
        d->drop_zone_id = 0;
    }
    target->cursor_position = 0;
    target->persistent_multiline_shift = 0;
    target->persistent_horizontal_shift = 0;
    target->under_hover = false;
    target->state = WIDGET_STATE_IDLE;
    target->bbox_ref_abs = { 0, 0, SHOWN_CONTROL_DEFAULT_BOX_WIDTH, SHOWN_CONTROL_DEFAULT_BOX_HEIGHT, true };
    target->bbox_ref_x_shift = -1;
    target->bbox_ref_y_shift = -1;
    target->selected_entry = d->selected_entry;
    if ( d->type == CONTROL_DROPDOWNLIST && ( target->selected_entry < 0 || target->selected_entry >= d->entries.nb_elements ) ) {
        // An empty list shows its frame only and ignores keys and clicks.
        target->selected_entry = d->entries.nb_elements > 0 ? 0 : -1;
    }
    target->entry_under_hover = -1;
    target->vertical_offset_ref = VERTICAL_OFFSET_UNDEFINED;
    target->scrollable_content_height_ref = -1;
    return SUCCESS;
}

static MTreeNode *ShownControlNode( shown_control_t *control ) {
    return (MTreeNode *)( (uint8_t *)control - sizeof( MTreeNode ) );
}

shown_control_t *ShownControlParent( shown_control_t *control ) {
    MTreeNode *parent = ShownControlNode( control )->parent;
    return parent != NULL ? (shown_control_t *)MTreeNodeGetData( parent ) : NULL;
}

// Parents come before their children in pre-order, so a chain above is
// already put right when a child is looked at.
static int32_t ShownControlDropOrphanFallthrough( const MTreeNodeVisit *visit, void * ) {
    shown_control_t *control = (shown_control_t *)visit->data;
    if ( ! control->definition.state_fallthrough ) {
        return 0;
    }
    shown_control_t *top = ShownControlParent( control );
    while ( top != NULL && top->definition.state_fallthrough ) {
        top = ShownControlParent( top );
    }
    if ( top == NULL || ! top->definition.state_distribute ) {
        control->definition.state_fallthrough = 0;
    }
    return 0;
}

int32_t ShownControlTreeFromDefinitions( MTree *target, const MTree *source ) {
    if ( MTreeIsEmpty( source ) ) {
        MTreeEmpty( target );
        return SUCCESS;
    }
    if ( MTreeAdapt( target, source, (MTreeAdaptFunction)ShownControlCreateFromDefinition ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MTreeForEach( target, ShownControlDropOrphanFallthrough, NULL );
    return SUCCESS;
}

// --- Groups and transitions ---------------------------------------------------------

bool ControlIsSelectable( const control_definition_t *control ) {
    return control->selectable != 0 && control->enabled != 0;
}

shown_control_t *MenuGetTopStateFallthroughControl( shown_control_t *control ) {
    while ( control->definition.state_fallthrough ) {
        shown_control_t *parent_control = ShownControlParent( control );
        M_ASSERT( parent_control );
        control = parent_control;
    }
    shown_control_t *shown_control = control;
    M_ASSERT( shown_control->definition.state_distribute );
    return shown_control;
}

void ShownControlTransitionEnterFocused( shown_control_t *control ) {
    if ( control->definition.type == CONTROL_TEXTEDIT ) {
        control->cursor_position = 0;
        client.ui_state.caret_blink_counter = 0;
    } else if ( control->definition.type == CONTROL_DROPDOWNLIST ) {
        control->entry_under_hover = -1;
    } else {
        M_ASSERT( 0 );
    }
    control->state = WIDGET_STATE_FOCUSED;
}

int32_t ShownControlNumericFormat( shown_control_t *control, double value ) {
    if ( ControlDefinitionNumericFormat( &control->definition, value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( control->cursor_position > control->definition.text.len ) {
        control->cursor_position = control->definition.text.len;
    }
    return SUCCESS;
}

int32_t ShownControlValidateContent( shown_control_t *control ) {
    const control_definition_t *d = &control->definition;
    double value = strtod( MStringText( &d->text ), NULL );
    // "inf" and "nan" read as numbers, but no field of a menu wants them.
    if ( ! std::isfinite( value ) ) {
        value = 0.0;
    }
    if ( d->has_range ) {
        if ( value > d->range_max ) {
            value = d->range_max;
        } else if ( value < d->range_min ) {
            value = d->range_min;
        }
    }
    if ( ShownControlNumericFormat( control, value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShownControlAction( shown_control_t *control ) {
    const control_definition_t *d = &control->definition;
    if ( d->action.len == 0 ) {
        return SUCCESS;
    }
    MString command;
    MStringInit( &command );
    int32_t result;
    if ( d->type == CONTROL_TEXTEDIT ) {
        result = ShownControlTextEditCommand( &d->action, &d->text, &command );
    } else if ( d->type == CONTROL_DROPDOWNLIST ) {
        result = ShownControlDropDownCommand( &d->action, control->selected_entry, &command );
    } else {
        result = ShownControlClickCommand( &d->action, &command );
    }
    if ( result == SUCCESS ) {
        result = DispatchCommand( &command, false );
    }
    MStringDestroy( &command );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShownControlTransitionLeaveFocused( shown_control_t *control ) {
    M_ASSERT( control->state == WIDGET_STATE_FOCUSED );
    M_ASSERT( control->definition.type == CONTROL_TEXTEDIT || control->definition.type == CONTROL_DROPDOWNLIST );
    if ( control->definition.type == CONTROL_TEXTEDIT && control->definition.enforce_numeric ) {
        if ( ShownControlValidateContent( control ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    M_ASSERT( control->definition.enabled );
    if ( ShownControlAction( control ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

struct DispatchDownContext {
    menu_t *menu;
    int32_t state_to;
};

static int32_t ShownControlTransitionDispatchRecursiveDownWrap( const MTreeNodeVisit *visit, void *context ) {
    const DispatchDownContext *down = (const DispatchDownContext *)context;
    shown_control_t *member = (shown_control_t *)visit->data;
    if ( ShownControlTransitionDispatchRecursive( member, down->menu, member->state, down->state_to,
                                                  WIDGET_STATE_FALLTHROUGH_DOWN ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return 0;
}

int32_t ShownControlTransitionDispatchRecursive( shown_control_t *control, menu_t *menu, int32_t state_from,
                                                 int32_t state_to, int32_t direction ) {
    M_ASSERT( state_from == control->state );
    if ( ! control->definition.state_fallthrough && direction == WIDGET_STATE_FALLTHROUGH_UP ) {
        M_ASSERT( control->definition.state_distribute );
    }
    if ( control->definition.state_distribute && direction != WIDGET_STATE_FALLTHROUGH_DOWN ) {
        M_ASSERT( ! control->definition.state_fallthrough );
        DispatchDownContext down = { menu, state_to };
        if ( MTreeNodeForEach( &menu->tree, ShownControlTransitionDispatchRecursiveDownWrap, &down,
                               ShownControlNode( control ) ) != 0 ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( control->definition.state_fallthrough && direction != WIDGET_STATE_FALLTHROUGH_DOWN ) {
        M_ASSERT( ! control->definition.state_distribute );
        shown_control_t *parent_control = ShownControlParent( control );
        M_ASSERT( parent_control );
        if ( ShownControlTransitionDispatchRecursive( parent_control, menu, state_from, state_to,
                                                      WIDGET_STATE_FALLTHROUGH_UP ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( state_from == state_to ) {
        M_ASSERT( direction != WIDGET_STATE_FALLTHROUGH_START );
        return SUCCESS;
    }
    switch ( state_from ) {
    case WIDGET_STATE_IDLE:
        M_ASSERT( control->state == WIDGET_STATE_IDLE );
        if ( state_to == WIDGET_STATE_SELECTED ) {
            control->state = WIDGET_STATE_SELECTED;
        } else {
            ShownControlTransitionEnterFocused( control );
        }
        return SUCCESS;
    case WIDGET_STATE_SELECTED:
        M_ASSERT( control->state == WIDGET_STATE_SELECTED );
        if ( state_to == WIDGET_STATE_IDLE ) {
            control->state = WIDGET_STATE_IDLE;
        } else {
            ShownControlTransitionEnterFocused( control );
        }
        return SUCCESS;
    case WIDGET_STATE_FOCUSED:
        if ( ShownControlTransitionLeaveFocused( control ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        control->state = state_to;
        return SUCCESS;
    default:
        M_ASSERT( ! "unexpected enum value for "
                    "state_from" );
        return 1;
    }
}

// --- Events -------------------------------------------------------------------------

int32_t ShownControlOnHover( menu_t *menu, shown_control_t *control, int16_t x_ref_own, int16_t y_ref_own,
                             int32_t *menu_action ) {
    *menu_action = 0;
    if ( control->state == WIDGET_STATE_FOCUSED ) {
        if ( control->definition.type == CONTROL_DROPDOWNLIST ) {
            M_ASSERT( x_ref_own >= 0 && x_ref_own < control->definition.width_ref );
            control->entry_under_hover =
                ( control->definition.height_ref - 1 - y_ref_own ) / SHOWN_CONTROL_DROPDOWN_ROW_HEIGHT;
        }
        return SUCCESS;
    }
    if ( control->state == WIDGET_STATE_IDLE && ControlIsSelectable( &control->definition ) ) {
        if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_IDLE, WIDGET_STATE_SELECTED,
                                                      WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        *menu_action = MENU_ACTION_SELECT;
    }
    return SUCCESS;
}

int32_t ShownControlOnLeaveHover( menu_t *menu, shown_control_t *control, int32_t *menu_action ) {
    control->under_hover = false;
    *menu_action = 0;
    if ( control->state == WIDGET_STATE_FOCUSED ) {
        if ( control->definition.type == CONTROL_DROPDOWNLIST ) {
            control->entry_under_hover = -1;
        }
    } else if ( control->state == WIDGET_STATE_SELECTED ) {
        if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_SELECTED, WIDGET_STATE_IDLE,
                                                      WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        *menu_action = MENU_ACTION_UNSELECT;
    }
    return SUCCESS;
}

static bool ShownControlIsEditable( const shown_control_t *control ) {
    return control->definition.type == CONTROL_TEXTEDIT || control->definition.type == CONTROL_DROPDOWNLIST;
}

// A drop-down list without entries shows its frame and nothing else.
static bool ShownControlIsEmptyList( const shown_control_t *control ) {
    return control->definition.type == CONTROL_DROPDOWNLIST && control->definition.entries.nb_elements == 0;
}

int32_t ShownControlOnClick( menu_t *menu, shown_control_t *control, int32_t *menu_action ) {
    *menu_action = 0;
    if ( ! control->definition.enabled ) {
        return SUCCESS;
    }
    if ( ! ShownControlIsEditable( control ) ) {
        if ( ShownControlAction( control ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( ShownControlIsEmptyList( control ) ) {
        return SUCCESS;
    }
    int32_t action = 0;
    int32_t result = SUCCESS;
    if ( control->state == WIDGET_STATE_FOCUSED ) {
        if ( control->definition.type == CONTROL_TEXTEDIT ) {
            return SUCCESS;
        }
        // A list opened by the keyboard has no row under the pointer until the
        // pointer moves: the click then commits the entry already chosen, as
        // Escape would.
        if ( control->entry_under_hover >= 0 && control->entry_under_hover < control->definition.entries.nb_elements ) {
            control->selected_entry = control->entry_under_hover;
        }
        result = ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_FOCUSED, WIDGET_STATE_SELECTED,
                                                          WIDGET_STATE_FALLTHROUGH_START );
        action = MENU_ACTION_SELECT | MENU_ACTION_UNFOCUS;
    } else if ( control->state == WIDGET_STATE_IDLE ) {
        result = ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_IDLE, WIDGET_STATE_FOCUSED,
                                                          WIDGET_STATE_FALLTHROUGH_START );
        action = MENU_ACTION_FOCUS;
    } else if ( control->state == WIDGET_STATE_SELECTED ) {
        result = ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_SELECTED, WIDGET_STATE_FOCUSED,
                                                          WIDGET_STATE_FALLTHROUGH_START );
        action = MENU_ACTION_UNSELECT | MENU_ACTION_FOCUS;
    } else {
        M_ASSERT( 0 );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *menu_action = action;
    return SUCCESS;
}

static bool TakeKey( int32_t key ) {
    if ( client.keys[ key ] == 0 ) {
        return false;
    }
    client.keys[ key ] = 0;
    return true;
}

static int32_t ShownControlTextEditProcessSpecialKeys( menu_t *menu, shown_control_t *control,
                                                       int32_t *menu_action ) {
    if ( client.keys[ VK_UP ] || client.keys[ VK_DOWN ] ) {
        // The arrow stays set: the menu moves the keyboard selection on in
        // the same frame.
        if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_FOCUSED, WIDGET_STATE_SELECTED,
                                                      WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        *menu_action = MENU_ACTION_SELECT | MENU_ACTION_UNFOCUS;
    } else if ( client.keys[ VK_ESCAPE ] || client.keys[ VK_RETURN ] ) {
        client.keys[ VK_ESCAPE ] = 0;
        client.keys[ VK_RETURN ] = 0;
        if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_FOCUSED, WIDGET_STATE_SELECTED,
                                                      WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        *menu_action = MENU_ACTION_SELECT | MENU_ACTION_UNFOCUS;
        return SUCCESS;
    }
    const text_edit_keyboard_t keyboard = { client.keys, &client.typed_character, &client.caps_lock_reset };
    if ( TextEditBaseProcessKeys( &control->definition.text, &control->cursor_position,
                                  TextEditAllowedClasses( &control->definition ), &keyboard ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShownControlTextEditProcessKeys( menu_t *menu, shown_control_t *control, int32_t *menu_action ) {
    *menu_action = 0;
    if ( control->state == WIDGET_STATE_FOCUSED ) {
        if ( ShownControlTextEditProcessSpecialKeys( menu, control, menu_action ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    M_ASSERT( control->state == WIDGET_STATE_SELECTED );
    if ( TakeKey( VK_RETURN ) ) {
        if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_SELECTED, WIDGET_STATE_FOCUSED,
                                                      WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        *menu_action = MENU_ACTION_UNSELECT | MENU_ACTION_FOCUS;
    }
    return SUCCESS;
}

static int32_t ShownControlDropdownListProcessSpecialKeys( menu_t *menu, shown_control_t *control,
                                                           int32_t *menu_action ) {
    const int32_t number_of_entries = control->definition.entries.nb_elements;
    M_ASSERT( control->selected_entry >= 0 && control->selected_entry < number_of_entries );
    if ( TakeKey( VK_DOWN ) ) {
        control->selected_entry = control->selected_entry + 1 < number_of_entries ? control->selected_entry + 1 : 0;
    } else if ( TakeKey( VK_UP ) ) {
        control->selected_entry = control->selected_entry > 0 ? control->selected_entry - 1 : number_of_entries - 1;
    } else if ( client.keys[ VK_ESCAPE ] || client.keys[ VK_RETURN ] ) {
        client.keys[ VK_ESCAPE ] = 0;
        client.keys[ VK_RETURN ] = 0;
        if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_FOCUSED, WIDGET_STATE_SELECTED,
                                                      WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        *menu_action = MENU_ACTION_SELECT | MENU_ACTION_UNFOCUS;
    }
    return SUCCESS;
}

int32_t ShownControlProcessKeys( menu_t *menu, shown_control_t *control, int32_t *menu_action ) {
    *menu_action = 0;
    int32_t result = SUCCESS;
    if ( control->definition.type == CONTROL_TEXTEDIT ) {
        result = ShownControlTextEditProcessKeys( menu, control, menu_action );
    } else if ( control->definition.type == CONTROL_DROPDOWNLIST && ! ShownControlIsEmptyList( control ) ) {
        if ( control->state == WIDGET_STATE_FOCUSED ) {
            result = ShownControlDropdownListProcessSpecialKeys( menu, control, menu_action );
        } else {
            M_ASSERT( control->state == WIDGET_STATE_SELECTED );
            if ( TakeKey( VK_RETURN ) ) {
                result = ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_SELECTED,
                                                                  WIDGET_STATE_FOCUSED,
                                                                  WIDGET_STATE_FALLTHROUGH_START );
                if ( result == SUCCESS ) {
                    *menu_action = MENU_ACTION_UNSELECT | MENU_ACTION_FOCUS;
                }
            }
        }
    }
    if ( result != SUCCESS ) {
        *menu_action = 0;
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
