/*
 * Turns menu control definitions into controls that are laid out, respond to input and are drawn.
 * MenuLayout walks a definition tree leaves first, sizing each stack from its children and placing
 * every control after its previous sibling; ShownControlTreeFromDefinitions then copies the tree
 * into shown_control_t records, corrects out-of-range values and adds runtime state (hover, focus,
 * cursor, scroll, clipped box). Hover, click and key handlers move a control between idle,
 * selected and focused through ShownControlTransitionDispatchRecursive, which climbs fallthrough
 * chains to a distributing ancestor and fans the change out over its group; leaving focus sends a
 * command built from the control's action. ShownControlDraw runs once per node and reads the box
 * its parent stored earlier in the same pass, so parents must be drawn before their children. The
 * key array in client, print_state's text settings and the leaving_focus_discards flag are state
 * shared across these calls.
 */
#include "c_shown_control.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <GL/glew.h>

#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_gal_mtocpertexture.h"
#include "c_main.h"
#include "c_text_edit_base.h"
#include "c_text_measure.h"
#include "c_texture_manager.h"
#include "c_ui_state.h"

#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_marray_uint8.h"
#include "cs_utf8.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "client\\c_shown_control.cpp" };

// A plain click sends the action text unchanged, with nothing declared before it. Returns 0 on
// success, or 1 with a trace pushed when the copy fails.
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
    // prefix is 1 only when the action starts with '!' or '$'. That sign stays in front, and the
    // declaration goes between it and the rest of the action. For example, "$pick()" with number 2
    // becomes "$value : number = 2; pick()".
    const char *text = MStringText( action );
    const int32_t prefix = ( action != NULL && action->len > 0 && ( text[ 0 ] == '!' || text[ 0 ] == '$' ) ) ? 1 : 0;
    // The command is emptied first, so its earlier content never leaks into the new command.
    MStringEmpty( command );
    // Copies the 0 or 1 prefix bytes. With prefix 0 this appends nothing, and the declaration
    // starts the command.
    int32_t result = MStringAppendCharsN( command, text, prefix );
    if ( result == SUCCESS ) {
        result = MStringAppendChars( command, declaration_head );
    }
    // Only text edits pass a value. It goes escaped between the quote that the declaration head
    // opened and the closing quote, which is followed by "; " to end the declaration.
    if ( result == SUCCESS && value != NULL ) {
        // A scratch string for the escaped text. It is destroyed whether or not the escape or the
        // append succeeded.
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
    // Only drop-down lists pass a number. It is appended bare, with no quotes, and followed by ";
    // ".
    if ( result == SUCCESS && number != NULL ) {
        result = MStringAppendChars( command, number );
        if ( result == SUCCESS ) {
            result = MStringAppendChars( command, "; " );
        }
    }
    // The rest of the action follows the declaration. An action that is only the prefix sign, or
    // is empty, adds nothing here.
    if ( result == SUCCESS && action != NULL && action->len > prefix ) {
        result = MStringAppendCharsN( command, text + prefix, action->len - prefix );
    }
    // Every step above runs only while result is still SUCCESS, so the first failure skips all
    // later appends. The command may then hold a partial text.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Text edits declare their typed text as a quoted text value before the action. For example,
// "!apply()" with typed text T becomes !value : text = "T escaped"; apply().
int32_t ShownControlTextEditCommand( const MString *action, const MString *typed, MString *command ) {
    if ( ShownControlDeclaredCommand( action, "value : text = \"", typed, NULL, command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Drop-down lists declare the chosen entry's index as a number before the action.
int32_t ShownControlDropDownCommand( const MString *action, int32_t entry_index, MString *command ) {
    char number[ 16 ];
    // The index is written in decimal. 16 bytes hold any int32 with its sign and the terminator,
    // so snprintf never truncates it.
    snprintf( number, sizeof( number ), "%d", (int)entry_index );
    if ( ShownControlDeclaredCommand( action, "value : number = ", NULL, number, command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Joins the drag action and the drop action with one ';' between them. For example, "take()" and
// "put()" give "take();put()". *made reports whether a command was built.
int32_t ShownControlDragAndDropCommand( const MString *drag_action, const MString *drop_action, MString *command,
                                        bool *made ) {
    *made = false;
    MStringEmpty( command );
    // If either action is empty, there is nothing to send. The result is success with an empty
    // command and *made false.
    if ( MStringIsEmpty( drag_action ) || MStringIsEmpty( drop_action ) ) {
        return SUCCESS;
    }
    if ( MStringAppend( command, drag_action ) != SUCCESS || MStringAppendChars( command, ";" ) != SUCCESS ||
         MStringAppend( command, drop_action ) != SUCCESS ) {
        // *made stays false on failure, so a caller never sends a partly built command that it
        // believes is complete.
        ERROR_PUSH_TRACE();
        return 1;
    }
    *made = true;
    return SUCCESS;
}

// --- Stack layout --------------------------------------------------------------

static MTreeNode *LayoutNodeOfData( void *data ) {
    // A tree node's header sits directly before its data, so stepping back sizeof(MTreeNode) from
    // a data pointer finds the node. This holds only for pointers to data stored in an MTree node.
    return (MTreeNode *)( (uint8_t *)data - sizeof( MTreeNode ) );
}

// The data of the index-th child of node, read as a control definition.
static control_definition_t *LayoutChild( const MTree *tree, const MTreeNode *node, int32_t index ) {
    return (control_definition_t *)MTreeNodeGetDataForChildNode( tree, node, index );
}

// Server menus are peer input: an alignment outside 0 .. 3 counts as 0, the
// start, rather than stopping the game.
static int32_t LayoutAlignment( uint8_t alignment ) {
    // Alignment values as used below: 1 is the end (right, or bottom), 3 is centred, and 0 and 2
    // both mean the start (left, or top).
    return alignment <= 3 ? alignment : 0;
}

// Gives a control its default place relative to the sibling placed before it. Coordinates are in
// reference units with y upward. Only a coordinate left at -1 is filled, so positions the
// definition sets itself are kept.
void MenuCurrentContainerSetCoordinatesForANewElement( control_definition_t *control,
                                                       const control_definition_t *container,
                                                       const control_definition_t *previous ) {
    int32_t x = 0;
    int32_t y = 0;
    // A root control starts at the default x, and y is chosen so that its top edge lies on
    // MENU_ROOT_DEFAULT_TOP.
    if ( container == NULL ) {
        x = MENU_ROOT_DEFAULT_X;
        y = MENU_ROOT_DEFAULT_TOP - control->height_ref;
    } else if ( container->type == CONTROL_STACK_VERTICAL ) {
        // Vertical stacks grow downward. A child sits under the previous one, spacing_y lower. For
        // example, with the previous child at y 200, spacing 10 and height 50, y becomes 140. The
        // first child stays at 0, 0.
        if ( previous != NULL ) {
            y = previous->y_ref - container->spacing_y - control->height_ref;
        }
    } else if ( container->type == CONTROL_STACK_HORIZONTAL ) {
        // Horizontal stacks grow to the right. With the previous child at x 0, width 100 and
        // spacing 8, x becomes 108. y stays 0, and MenuShiftSiblings sets it later.
        if ( previous != NULL ) {
            x = previous->x_ref + previous->width_ref + container->spacing_x;
        }
    } else if ( previous != NULL ) {
        // A free stack, and any container that is no stack at all (a server
        // may nest controls under a label): side by side without gaps.
        x = previous->x_ref + previous->width_ref;
    }
    // -1 marks a coordinate the definition left unset.
    if ( control->x_ref == -1 ) {
        control->x_ref = (int16_t)x;
    }
    if ( control->y_ref == -1 ) {
        control->y_ref = (int16_t)y;
    }
}

// Moves the children of a horizontal or vertical stack so that their joint bounding box sits in
// the stack's padded inner area, following its alignments. The box holds the children's union as
// MenuStackRender measured it, in the stack's own coordinates.
void MenuShiftSiblings( const MTree *tree, MTreeNode *stack_node, const menu_children_box_t *box ) {
    const control_definition_t *stack = (const control_definition_t *)MTreeNodeGetData( stack_node );
    // The scroll bar of a scrollable stack takes MENU_SCROLL_BAR_WIDTH_REF off the inner width, so
    // right or centred children do not end up under it.
    int16_t inner_width = (int16_t)( stack->width_ref - stack->padding_left - stack->padding_right );
    if ( stack->scrollable ) {
        inner_width = (int16_t)( inner_width - MENU_SCROLL_BAR_WIDTH_REF );
    }
    const int16_t inner_height = (int16_t)( stack->height_ref - stack->padding_top - stack->padding_bottom );
    const int32_t vertical = LayoutAlignment( stack->vertical_alignment );
    const int32_t horizontal = LayoutAlignment( stack->horizontal_alignment );
    int16_t dy;
    // Vertical alignment 1 puts the box's bottom on the bottom padding. The default puts the box's
    // top at padding_bottom + inner_height.
    if ( vertical == 1 ) {
        dy = (int16_t)( stack->padding_bottom - box->y0 );
    } else if ( vertical == 3 ) {
        // Centred: the box's middle moves to the middle of the inner area. For example, with
        // inner_height 300 and a box from -150 to 0, dy is padding_bottom + 225, so the box spans
        // 75 to 225 above the padding.
        dy = (int16_t)( stack->padding_bottom + ( inner_height - box->y1 - box->y0 ) / 2 );
    } else {
        dy = (int16_t)( stack->padding_bottom + inner_height - box->y1 );
    }
    int16_t dx;
    // Horizontal alignment 1 puts the box's right edge on the right padding. Alignment 3 centres
    // it the same way as vertically. The default puts its left edge on the left padding.
    if ( horizontal == 1 ) {
        dx = (int16_t)( stack->padding_left + inner_width - box->x1 );
    } else if ( horizontal == 3 ) {
        dx = (int16_t)( stack->padding_left + ( inner_width - box->x1 - box->x0 ) / 2 );
    } else {
        dx = (int16_t)( stack->padding_left - box->x0 );
    }
    // The shifts are computed for every stack type, but a free stack returns here before any child
    // is moved.
    if ( stack->type != CONTROL_STACK_HORIZONTAL && stack->type != CONTROL_STACK_VERTICAL ) {
        return;  // a free stack leaves its children where they are
    }
    for ( int32_t i = 0; i < stack_node->nb_children; i++ ) {
        control_definition_t *child = LayoutChild( tree, stack_node, i );
        // Every child moves sideways by the same dx, so horizontal spacing is kept.
        child->x_ref = (int16_t)( child->x_ref + dx );
        // In a row, each child is aligned inside the box's height on its own. With alignment 3, a
        // box from 0 to 60 and a child 40 high, the child lands at 10 + dy.
        if ( stack->type == CONTROL_STACK_HORIZONTAL ) {
            // Each child is also aligned within the row.
            if ( vertical == 1 ) {
                child->y_ref = (int16_t)( child->y_ref + dy );
            } else if ( vertical == 3 ) {
                child->y_ref = (int16_t)( ( box->y0 + box->y1 - child->height_ref ) / 2 + dy );
            } else {
                // The default aligns each child's top with the box's top, which lies at
                // padding_bottom + inner_height after the shift.
                child->y_ref = (int16_t)( box->y1 - child->height_ref + dy );
            }
        } else {
            // Each child is also aligned within the column.
            child->y_ref = (int16_t)( child->y_ref + dy );
            // In a column, alignment 1 lines up each child's right edge with the box's right edge.
            // Alignment 3 centres each child in the box's width. The default keeps x + dx, which
            // puts the children flush left.
            if ( horizontal == 1 ) {
                child->x_ref = (int16_t)( box->x1 - child->width_ref + dx );
            } else if ( horizontal == 3 ) {
                child->x_ref = (int16_t)( ( box->x0 + box->x1 - child->width_ref ) / 2 + dx );
            }
        }
    }
}

// A visitor called leaves first: each child is sized and placed before its stack measures them. A
// stack takes the union box of its children, derives any missing size from it and shifts the
// children. Every control is then placed after the sibling before it, which the walk must already
// have visited.
int32_t MenuStackRender( const MTreeNodeVisit *visit, void *tree_context ) {
    const MTree *tree = (const MTree *)tree_context;
    control_definition_t *control = (control_definition_t *)visit->data;
    MTreeNode *node = LayoutNodeOfData( visit->data );
    if ( ControlIsStack( control ) ) {
        // With no children, the box stays at -1 to -1. A derived size is then just the paddings,
        // for example 10 + 10 = 20 wide.
        menu_children_box_t box = { -1, -1, -1, -1 };
        for ( int32_t i = 0; i < node->nb_children; i++ ) {
            const control_definition_t *child = LayoutChild( tree, node, i );
            const int32_t x0 = child->x_ref;
            const int32_t y0 = child->y_ref;
            const int32_t x1 = child->x_ref + child->width_ref;
            const int32_t y1 = child->y_ref + child->height_ref;
            if ( i == 0 ) {
                // The first child starts the box. Later children only widen it.
                box = { x0, y0, x1, y1 };
            } else {
                box.x0 = x0 < box.x0 ? x0 : box.x0;
                box.y0 = y0 < box.y0 ? y0 : box.y0;
                box.x1 = x1 > box.x1 ? x1 : box.x1;
                box.y1 = y1 > box.y1 ? y1 : box.y1;
            }
        }
        // Only a negative size is derived. With paddings of 10 and 10 and children spanning x 0 to
        // 200, the width becomes 220.
        if ( control->width_ref < 0 ) {
            control->width_ref = (int16_t)( control->padding_left + control->padding_right + ( box.x1 - box.x0 ) );
        }
        if ( control->height_ref < 0 ) {
            control->height_ref = (int16_t)( control->padding_bottom + control->padding_top + ( box.y1 - box.y0 ) );
        }
        // Shifting changes the children's coordinates, not the stack's. The stack's own place is
        // set just below, in its parent's coordinates.
        MenuShiftSiblings( tree, node, &box );
    }
    // parent_data is null for the root, which then gets the root default position.
    const control_definition_t *container = (const control_definition_t *)visit->parent_data;
    const control_definition_t *previous = NULL;
    if ( container != NULL && visit->index_in_parent >= 1 ) {
        previous = LayoutChild( tree, node->parent, visit->index_in_parent - 1 );
    }
    MenuCurrentContainerSetCoordinatesForANewElement( control, container, previous );
    return 0;
}

// Lays out a whole definition tree in one leaves-first pass. An empty tree is left untouched.
void MenuLayout( MTree *tree ) {
    if ( MTreeIsEmpty( tree ) ) {
        return;
    }
    MTreeForEachLeavesFirst( tree, MenuStackRender, tree );
}

// --- Shown controls: the record ---------------------------------------------------

void shown_control_tInit( shown_control_t *control ) { control_definition_tInit( &control->definition ); }

// Runtime fields are not set here. ShownControlCreateFromDefinition sets them when a shown tree is
// built.
int32_t shown_control_tCreate( shown_control_t *control ) {
    return control_definition_tCreate( &control->definition );
}

void shown_control_tDestroy( shown_control_t *control ) { control_definition_tDestroy( &control->definition ); }

// Writes the definition, then the runtime fields in a fixed order. Booleans take one byte, and
// three zero bytes follow the box's validity flag. shown_control_tDeserialize must read the same
// fields in exactly this order.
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

// Reads what shown_control_tSerialize wrote. It does nothing once *valid is already false. Only a
// failing definition read returns 1. When the bytes run out, it returns success with *valid
// cleared, and fields read before that point keep their new values.
int32_t shown_control_tDeserialize( shown_control_t *control, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( ! *valid ) {
        return SUCCESS;
    }
    if ( control_definition_tDeserialize( &control->definition, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Scratch byte for the two booleans, which are stored as one byte each and turned into bool
    // after reading.
    uint8_t flag = 0;
    uint64_t padding = 0;
    // Each read leaves the field alone and clears valid when the bytes run out.
    if ( ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->cursor_position ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->persistent_multiline_shift ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &control->persistent_horizontal_shift ) ||
         ! MArrayUint8ReadUint8( bytes, cursor, valid, &flag ) ) {
        // Running out here leaves under_hover and every later field as they were.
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
    // The three padding bytes are read into padding and discarded. They only keep the layout in
    // step with the writer.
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

// The definition is deep-copied by its own copy function. The runtime fields are then assigned one
// by one, and bbox_ref_abs is copied as a whole struct. If the definition copy fails, the target's
// runtime fields are left untouched.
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
    // One dump line. The first HOV shows under_hover as Y or N, the second the row under the
    // pointer. ABS is the clipped box, with its validity in brackets. After "// " comes the
    // definition's own dump.
    fprintf( file, "ST%d HOV:%c C%d VOFF:%d SEL:%d HOV:%d ABS ( %d, %d ) - ( %d, %d )[%c] // ", control->state,
             control->under_hover ? 'Y' : 'N', control->cursor_position, control->vertical_offset_ref,
             control->selected_entry, control->entry_under_hover, control->bbox_ref_abs.x_min,
             control->bbox_ref_abs.y_min, control->bbox_ref_abs.x_max, control->bbox_ref_abs.y_max,
             control->bbox_ref_abs.is_valid ? 'Y' : 'N' );
    // Each part is flushed as soon as it is written, before the next one is produced.
    fflush( file );
    control_definition_tDump( &control->definition, 0, file );
    fflush( file );
    fputs( "\n", file );
    fflush( file );
}

// The indentation is ignored: a shown control always dumps as one line.
void shown_control_tDump( const shown_control_t *control, int32_t /* indentation */, FILE *file ) {
    shown_control_tDumpLine( control, file );
}

// Compares the definition and every runtime field that serialization stores. The padding bytes are
// never stored, so they play no part.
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

// Adds the runtime part of the record, found by subtracting the definition's size from the whole
// record, to what the definition reports for itself.
int32_t shown_control_tMemorySize( const shown_control_t *control ) {
    // The definition's size already counts its own record; the runtime fields
    // add the rest of this record.
    return control_definition_tMemorySize( &control->definition ) +
           (int32_t)( sizeof( shown_control_t ) - sizeof( control_definition_t ) );
}

// Adapters with untyped signatures, so the typed functions above fit the ClassMethods table.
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

// Positional initialisation: each entry fills the ClassMethods field at the same place in its
// declaration, so this order must follow that struct.
const ClassMethods shown_control_t_class_methods = {
    ShownInitSlot, ShownCreateSlot,   ShownDestroySlot, ShownSerializeSlot,  ShownDeserializeSlot,
    ShownCopySlot, ShownDumpSlot,     ShownIsEqualSlot, ShownMemorySizeSlot,
};

// --- Conversion ---------------------------------------------------------------------

int32_t ShownControlCreateFromDefinition( shown_control_t *target, const control_definition_t *source ) {
    // Builds a shown control from a definition that may come from a server. It copies the
    // definition, forces its values into ranges the rest of this code assumes, and resets all
    // runtime state. Returns 1 only when the copy fails.
    if ( control_definition_tCopy( &target->definition, source ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    control_definition_t *d = &target->definition;
    // An unknown type becomes a label, so the drawing switch in ShownControlDraw never reaches its
    // default branch.
    if ( ! ControlTypeIsValid( d->type ) ) {
        d->type = CONTROL_LABEL;
    }
    if ( d->horizontal_alignment > 3 ) {
        d->horizontal_alignment = 0;
    }
    if ( d->vertical_alignment > 3 ) {
        d->vertical_alignment = 0;
    }
    // A control marked both to fall through and to distribute keeps only distribute.
    // ShownControlTransitionDispatchRecursive asserts that the two never appear together.
    if ( d->state_fallthrough && d->state_distribute ) {
        d->state_fallthrough = 0;
    }
    if ( d->type == CONTROL_TEXTEDIT || d->type == CONTROL_DROPDOWNLIST ) {
        // Focus belongs to one edit or list: handed up to a stack, or down to
        // a label, it would reach a control that cannot take it.
        d->state_fallthrough = 0;
        d->state_distribute = 0;
    }
    // Without a drag action, the target mask is 0. In ShownControlGetGlowAndAlpha the test mask &
    // drop_zone_id then fails for every other control, so none of them lights up.
    if ( d->drag_action.len == 0 ) {
        d->drag_target_zone_mask = 0;
    }
    // Without a drop action, the zone id is 0, so no drag start's mask can match this control.
    if ( d->drop_action.len == 0 ) {
        d->drop_zone_id = 0;
    }
    target->cursor_position = 0;
    target->persistent_multiline_shift = 0;
    target->persistent_horizontal_shift = 0;
    target->under_hover = false;
    // Every shown control starts idle and unhovered. bbox_ref_abs starts as a valid default box
    // until the first draw replaces it.
    target->state = WIDGET_STATE_IDLE;
    target->bbox_ref_abs = { 0, 0, SHOWN_CONTROL_DEFAULT_BOX_WIDTH, SHOWN_CONTROL_DEFAULT_BOX_HEIGHT, true };
    // The shifts stay -1 until ShownControlDraw clips the box. It asserts that a parent's shifts
    // are not negative by the time a child is drawn.
    target->bbox_ref_x_shift = -1;
    target->bbox_ref_y_shift = -1;
    target->selected_entry = d->selected_entry;
    // A list's chosen entry must lie inside its entries. For example, with 3 entries and a chosen
    // entry of 5, the entry becomes 0. With no entries it becomes -1, which the drawing and the
    // key handling treat as nothing chosen.
    if ( d->type == CONTROL_DROPDOWNLIST && ( target->selected_entry < 0 || target->selected_entry >= d->entries.nb_elements ) ) {
        // An empty list shows its frame only and ignores keys and clicks.
        target->selected_entry = d->entries.nb_elements > 0 ? 0 : -1;
    }
    target->entry_under_hover = -1;
    // The vertical offset stays undefined until ShownControlResetLayoutState turns it into 0.
    // ShownControlDraw asserts that this has happened.
    target->vertical_offset_ref = VERTICAL_OFFSET_UNDEFINED;
    // -1 marks the content height as not yet measured. ShownControlGetScrollableContentHeight
    // computes it on the first call.
    target->scrollable_content_height_ref = -1;
    return SUCCESS;
}

// The tree node holding a shown control, found by the same header-before-data layout as
// LayoutNodeOfData.
static MTreeNode *ShownControlNode( shown_control_t *control ) {
    return (MTreeNode *)( (uint8_t *)control - sizeof( MTreeNode ) );
}

// Returns the parent's shown control, or null for the root.
shown_control_t *ShownControlParent( shown_control_t *control ) {
    MTreeNode *parent = ShownControlNode( control )->parent;
    return parent != NULL ? (shown_control_t *)MTreeNodeGetData( parent ) : NULL;
}

// Parents come before their children in pre-order, so a chain above is
// already put right when a child is looked at.
static int32_t ShownControlDropOrphanFallthrough( const MTreeNodeVisit *visit, void * ) {
    // Controls that do not fall through are left alone.
    shown_control_t *control = (shown_control_t *)visit->data;
    if ( ! control->definition.state_fallthrough ) {
        return 0;
    }
    shown_control_t *top = ShownControlParent( control );
    // Climbs past every ancestor that also falls through. top becomes the first ancestor that does
    // not, or null above the root.
    while ( top != NULL && top->definition.state_fallthrough ) {
        top = ShownControlParent( top );
    }
    // A chain that ends at the root or at a control that does not distribute has no group to hand
    // its state to, so the flag is cleared. For example, a label that falls through under a plain
    // stack loses its flag.
    if ( top == NULL || ! top->definition.state_distribute ) {
        control->definition.state_fallthrough = 0;
    }
    return 0;
}

// Copies a definition tree into a shown tree, node by node, through
// ShownControlCreateFromDefinition. It then clears fallthrough flags that lead to no distributing
// ancestor, so the walk up in MenuGetTopStateFallthroughControl always ends where its assertions
// expect.
int32_t ShownControlTreeFromDefinitions( MTree *target, const MTree *source ) {
    if ( MTreeIsEmpty( source ) ) {
        // An empty source gives an empty target, not an error.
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
    // A control takes the selected state only when it is marked selectable and is also enabled.
    return control->selectable != 0 && control->enabled != 0;
}

// Follows the fallthrough chain up to the control that owns the group's state. The tree building
// above guarantees that each chain ends at a distributing control.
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

// Entering focus puts a text edit's cursor at the start and restarts the caret blink counter. A
// drop-down list forgets its hover row until the pointer moves. Only these two types can take
// focus.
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

// Rewrites the text from value in the definition's number format. The cursor is then pulled back
// if the new text is shorter. For example, a cursor at 6 in a text rewritten to 4 bytes moves to
// 4.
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
    // strtod reads only a leading number. A text without one gives 0, and trailing characters are
    // ignored.
    double value = strtod( MStringText( &d->text ), NULL );
    // "inf" and "nan" read as numbers, but no field of a menu wants them.
    if ( ! std::isfinite( value ) ) {
        value = 0.0;
    }
    // Out-of-range values are clamped to the nearest bound. With range 0 to 100, "250" becomes
    // 100. A text with no number gives 0, which is raised to range_min if that is larger.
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

// Sends the control's action as a command, built according to the type: edits declare their text,
// lists their chosen index, and everything else sends the action as it stands. An empty action
// sends nothing.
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
        // The command is dispatched only when it was built. It is destroyed on every path.
        result = MenuDispatchCommand( &command, UiControlIsInServerMenu( control ) );
    }
    MStringDestroy( &command );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Set only while ShownControlDiscardFocus takes the focus away.
static bool leaving_focus_discards = false;

// Leaving focus commits the value: a numeric edit is validated and reformatted first, and then the
// action is sent. While ShownControlDiscardFocus runs, both steps are skipped and the value stays
// as typed.
int32_t ShownControlTransitionLeaveFocused( shown_control_t *control ) {
    M_ASSERT( control->state == WIDGET_STATE_FOCUSED );
    M_ASSERT( control->definition.type == CONTROL_TEXTEDIT || control->definition.type == CONTROL_DROPDOWNLIST );
    if ( leaving_focus_discards ) {
        return SUCCESS;
    }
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

// Takes focus away without sending anything. The flag is set only for the duration of the dispatch
// and is cleared whatever the result, so later commits are not suppressed.
int32_t ShownControlDiscardFocus( shown_control_t *control, menu_t *menu ) {
    M_ASSERT( control->state == WIDGET_STATE_FOCUSED );
    leaving_focus_discards = true;
    const int32_t result = ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_FOCUSED,
                                                                    WIDGET_STATE_IDLE, WIDGET_STATE_FALLTHROUGH_START );
    leaving_focus_discards = false;
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// True only when the action is a single call of menu_cancel: a '!' sign, the name, an optional
// "()", and then nothing but spaces or semicolons. Spaces may come before the sign and before the
// name. For example, " ! menu_cancel();" passes, while "!menu_cancel(); quit()" and
// "!menu_cancelled" do not.
bool ShownControlCancelsMenu( const shown_control_t *control ) {
    const char *text = MStringText( &control->definition.action );
    while ( *text == ' ' ) {
        text++;
    }
    if ( *text != '!' ) {
        return false;
    }
    text++;
    while ( *text == ' ' ) {
        text++;
    }
    static const char name[] = "menu_cancel";
    if ( strncmp( text, name, sizeof( name ) - 1 ) != 0 ) {
        return false;
    }
    text += sizeof( name ) - 1;
    // The parentheses are optional, but only an empty pair is accepted. "menu_cancel(1)" fails at
    // the final check.
    if ( text[ 0 ] == '(' && text[ 1 ] == ')' ) {
        text += 2;
    }
    while ( *text == ' ' || *text == ';' ) {
        text++;
    }
    return *text == 0;
}

// What the fan-out visitor needs: the menu the group lives in, and the state every member moves
// to.
struct DispatchDownContext {
    menu_t *menu;
    int32_t state_to;
};

// Moves one group member from its own current state to the target state. The DOWN direction stops
// the member from fanning out again or climbing back to its parent.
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

// Applies one state change. Coming from START or UP, a distributing control fans the change out
// over the controls MTreeNodeForEach visits from its node. Coming from START, a fallthrough
// control hands it to its parent with UP. Otherwise, or for every member reached DOWN, the control
// changes its own state.
int32_t ShownControlTransitionDispatchRecursive( shown_control_t *control, menu_t *menu, int32_t state_from,
                                                 int32_t state_to, int32_t direction ) {
    M_ASSERT( state_from == control->state );
    // A change that arrives from below must end at a control that distributes. Tree building
    // clears fallthrough flags whose chain lacks one.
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
    // For example, hovering a fallthrough label inside a distributing stack climbs here to the
    // stack, which then selects every control of its group.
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
    // A member reached DOWN may already be in the target state, and it is left as is. A START
    // request is never expected to ask for the state the control already has.
    if ( state_from == state_to ) {
        M_ASSERT( direction != WIDGET_STATE_FALLTHROUGH_START );
        return SUCCESS;
    }
    switch ( state_from ) {
    case WIDGET_STATE_IDLE:
        M_ASSERT( control->state == WIDGET_STATE_IDLE );
        // From idle, any target other than selected is focus. Idle to idle was filtered out above.
        if ( state_to == WIDGET_STATE_SELECTED ) {
            control->state = WIDGET_STATE_SELECTED;
        } else {
            ShownControlTransitionEnterFocused( control );
        }
        return SUCCESS;
    case WIDGET_STATE_SELECTED:
        M_ASSERT( control->state == WIDGET_STATE_SELECTED );
        // From selected, any target other than idle is focus.
        if ( state_to == WIDGET_STATE_IDLE ) {
            control->state = WIDGET_STATE_IDLE;
        } else {
            ShownControlTransitionEnterFocused( control );
        }
        return SUCCESS;
    case WIDGET_STATE_FOCUSED:
        // Leaving focus sends the action first. If that fails, the state stays focused and the
        // error goes up.
        if ( ShownControlTransitionLeaveFocused( control ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Focus may end in idle, for example when hover has moved off or the focus is discarded,
        // or in selected, for example after a key commit.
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
    // A focused control ignores hover, except that an open list tracks the row under the pointer.
    // Rows count down from the top edge: with a height of 120 and rows of 40, y 119 gives row 0
    // and y 0 gives row 2.
    if ( control->state == WIDGET_STATE_FOCUSED ) {
        if ( control->definition.type == CONTROL_DROPDOWNLIST ) {
            M_ASSERT( x_ref_own >= 0 && x_ref_own < control->definition.width_ref );
            control->entry_under_hover =
                ( control->definition.height_ref - 1 - y_ref_own ) / SHOWN_CONTROL_DROPDOWN_ROW_HEIGHT;
        }
        return SUCCESS;
    }
    // Only an idle, selectable control reacts, and the menu is told through MENU_ACTION_SELECT. A
    // selected control stays as it is, and a disabled one never changes.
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

// The pointer has left the control. A focused control keeps its focus, and an open list only loses
// its hover row. A selected control drops back to idle, reported as MENU_ACTION_UNSELECT.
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

// Handles a click. Disabled controls ignore it. Buttons, labels and images send their action at
// once without any change of state. Text edits and lists move between states: idle or selected
// gains focus, an open list closes on its row, and a focused edit keeps its focus.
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
    // An empty list never opens, so it never reaches the key handling that asserts a valid chosen
    // entry.
    if ( ShownControlIsEmptyList( control ) ) {
        return SUCCESS;
    }
    int32_t action = 0;
    int32_t result = SUCCESS;
    if ( control->state == WIDGET_STATE_FOCUSED ) {
        if ( control->definition.type == CONTROL_TEXTEDIT ) {
            // A click inside a focused edit leaves it focused; the click reports no action to the
            // menu.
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
        // Closing the list commits it through the FOCUSED to SELECTED transition, which sends the
        // action with the new entry.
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
    // *menu_action is written only on success, so a failed transition reports no action.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *menu_action = action;
    return SUCCESS;
}

// Reads a key and clears it, so no other handler in the same frame sees it. Returns false when the
// key is not down.
static bool TakeKey( int32_t key ) {
    if ( client.keys[ key ] == 0 ) {
        return false;
    }
    client.keys[ key ] = 0;
    return true;
}

// Keys for a focused text edit. Up, Down, Escape and Return all leave focus and commit the value,
// and the editor does not get any of them as typing. Other keys edit the text through
// TextEditBaseProcessKeys, limited to the classes the definition allows.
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
        // Both keys are cleared, so a press that commits the edit does not also close the menu or
        // reopen the field in the same frame.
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
    // The editor reads and clears keys in the client's key array and reads the typed character and
    // caps-lock reset through these pointers.
    const text_edit_keyboard_t keyboard = { client.keys, &client.typed_character, &client.caps_lock_reset };
    if ( TextEditBaseProcessKeys( &control->definition.text, &control->cursor_position,
                                  TextEditAllowedClasses( &control->definition ), &keyboard ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Key entry for text edits. A focused edit takes its keys above. A selected edit only listens for
// Return, which is consumed and opens it for typing.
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

// Keys for an open list. Down and Up move the chosen entry and wrap around: with 3 entries, Down
// from 2 gives 0 and Up from 0 gives 2. Escape and Return close the list and commit the chosen
// entry. An empty list never gets here, which keeps the assertion below true.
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

// Sends keys to the handler for the control's type. Controls other than edits and non-empty lists
// ignore keys. On failure *menu_action is reset to 0, so the menu never acts on a half-done
// transition.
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
            // A selected list opens on Return. The key is consumed, so the list does not commit in
            // the same frame.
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

// --- Control drawing ---------------------------------------------------------------

const float UI_COLOR_FOCUS[ 3 ] = { 1.0f, 0.4f, 0.0f };
// These colours and UI_COLOR_FOCUS above are RGB triples in 0 to 1. DrawSetTextColour copies them
// into the text settings: the selection colour marks selected controls and the hover row, and the
// focus colour marks focus, highlighted styles and a list's chosen entry.
const float UI_COLOR_SELECTION[ 3 ] = { 1.0f, 0.0f, 0.0f };
const float UI_COLOR_DISABLED_BUTTON[ 3 ] = { 0.75f, 0.75f, 0.75f };
const float UI_COLOR_TEXT_SHADOW[ 3 ] = { 0.0f, 0.0f, 0.0f };

// Converts a reference length into pixels for the given used height through RasterReferenceLength.
int32_t ShownControlPx( int32_t v, int32_t used_height ) { return RasterReferenceLength( v, used_height ); }

// The pixel size at which a picture's texels show for the given used height, through
// RasterNaturalSize.
int32_t ShownControlNaturalSize( int32_t texels, int32_t used_height ) {
    return RasterNaturalSize( texels, used_height );
}

// Samplers exist only once the graphics do; before that (and in tests without
// a context) there is nothing to bind.
static void DrawBindInterfaceSampler( void ) {
    if ( GalSingleton.samplers_created ) {
        glBindSampler( 0, GalSingleton.sampler_linear_clamp );
    }
}

static void DrawBindRepeatingSampler( void ) {
    if ( GalSingleton.samplers_created ) {
        glBindSampler( 0, GalSingleton.sampler_nearest_repeat );
    }
}

// The texture of an interface picture; TEXTURE_ID_INVALID for a number
// outside the list, which the drawing then skips.
static int32_t DrawPictureTexture( int32_t picture ) {
    // Picture numbers index client.textures_ui, which holds the texture id for each interface
    // picture.
    if ( picture < 0 || picture >= MArraySize( &client.textures_ui ) ) {
        return TEXTURE_ID_INVALID;
    }
    return MARRAY_AT( &client.textures_ui, int32_t, picture );
}

// Natural size of a picture; 0 x 0 for one that has no live texture.
static void DrawPictureNaturalSize( int32_t picture, int32_t used_height, int32_t *width, int32_t *height ) {
    *width = 0;
    *height = 0;
    // Texture ids outside the manager's list, or slots without a valid GL texture, give 0 x 0.
    // Drawing parts at natural size then adds nothing.
    const int32_t texture_id = DrawPictureTexture( picture );
    texture_manager_t *tm = &GalSingleton.texture_manager;
    if ( texture_id < 0 || texture_id >= MArraySize( &tm->managed_textures ) ) {
        return;
    }
    const managed_texture_t *slot = TextureManagerSlot( tm, texture_id );
    if ( !slot->valid_gl_texture_id ) {
        return;
    }
    *width = RasterNaturalSize( slot->width, used_height );
    *height = RasterNaturalSize( slot->height, used_height );
}

// Draws one interface picture clipped to clip, with brightness, alpha and raster flags. An unknown
// picture draws nothing and still succeeds.
static int32_t DrawPicture( int32_t picture, int32_t x, int32_t y, int32_t w, int32_t h, float brightness, float alpha,
                            const bbox_t *clip, int32_t flags ) {
    const int32_t texture_id = DrawPictureTexture( picture );
    if ( texture_id == TEXTURE_ID_INVALID ) {
        return SUCCESS;
    }
    if ( GalRasterDrawAlphaClipped( texture_id, x, y, w, h, brightness, alpha, clip, flags ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The field frame (text edits, drop-down lists, check boxes).
static int32_t DrawFieldFrame( int32_t x, int32_t y, int32_t w, int32_t h, const bbox_t *clip, int32_t style ) {
    // The frame is a centre picture plus the five frame pictures numbered consecutively from
    // UI_PICTURE_FIELD_FRAME_FIRST, drawn at full alpha with the control's style.
    if ( GalRasterDrawImageWithBorders( x, y, w, h, clip, UI_PICTURE_FIELD_CENTRE, style, UI_PICTURE_FIELD_FRAME_FIRST,
                                        UI_PICTURE_FIELD_FRAME_FIRST + 1, UI_PICTURE_FIELD_FRAME_FIRST + 2,
                                        UI_PICTURE_FIELD_FRAME_FIRST + 3, UI_PICTURE_FIELD_FRAME_FIRST + 4,
                                        1.0f ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t DrawHighlightFrame( const control_draw_context_t *d, float alpha ) {
    // The highlight has no centre (-1) and uses style 0. Its five border pictures fade with the
    // alpha that ShownControlGetGlowAndAlpha worked out.
    if ( GalRasterDrawImageWithBorders( d->outer_x, d->outer_y, d->outer_width, d->outer_height, &d->clip, -1, 0,
                                        UI_PICTURE_HIGHLIGHT_FIRST, UI_PICTURE_HIGHLIGHT_FIRST + 1,
                                        UI_PICTURE_HIGHLIGHT_FIRST + 2, UI_PICTURE_HIGHLIGHT_FIRST + 3,
                                        UI_PICTURE_HIGHLIGHT_FIRST + 4, alpha ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The colour stays in print_state until the next call, so every text drawn after this uses it.
static void DrawSetTextColour( const float rgb[ 3 ], float alpha ) {
    print_state.uniforms.text_color[ 0 ] = rgb[ 0 ];
    print_state.uniforms.text_color[ 1 ] = rgb[ 1 ];
    print_state.uniforms.text_color[ 2 ] = rgb[ 2 ];
    print_state.uniforms.text_alpha = alpha;
}

// The current face with its scale refreshed for the used height.
static RenderedFace *DrawCurrentFace( void ) {
    // The face selected last in print_state. Its scale is refreshed before it is used for
    // measuring.
    RenderedFace *face = FontManagerGetRenderedFaceByIndex( print_state.face_index );
    RenderedFaceRefreshDrawScale( face );
    return face;
}

// Byte offset of character n of a text, stopping at its end; a broken UTF-8
// sequence is one character, as the measuring and the printer take it.
static int32_t DrawByteOfCharacter( const MString *text, int32_t n ) {
    // Walks n characters from the start. For example, in "aé b", where é takes two bytes,
    // character 2 starts at byte 3. An n beyond the text gives the text's length.
    const char *start = MStringText( text );
    const char *end = start + ( MStringIsEmpty( text ) ? 0 : text->len );
    const char *cursor = start;
    for ( int32_t i = 0; i < n && cursor < end; i++ ) {
        const char *before = cursor;
        bool success = true;
        Utf8ArrayReadCodePoint( &cursor, end, &success );
        cursor = cursor == before ? cursor + 1 : cursor;  // a NUL byte is one character too
    }
    return (int32_t)( cursor - start );
}

// The characters in the first `bytes` bytes of a text, counted the same way.
static int32_t DrawCharactersInBytes( const MString *text, int32_t bytes ) {
    // The inverse walk. A count that cuts into a multi-byte character counts that character whole:
    // in "aé", 2 bytes give 2 characters. A byte count past the end stops at the end.
    const char *start = MStringText( text );
    const char *end = start + ( MStringIsEmpty( text ) ? 0 : text->len );
    const char *stop = bytes < end - start ? start + bytes : end;
    int32_t count = 0;
    for ( const char *cursor = start; cursor < stop; count++ ) {
        const char *before = cursor;
        bool success = true;
        Utf8ArrayReadCodePoint( &cursor, end, &success );
        cursor = cursor == before ? cursor + 1 : cursor;
    }
    return count;
}

// When set, called after each line of text that DrawTextAt prints. It stays null unless something
// assigns it.
void ( *shown_control_text_seam )( void ) = NULL;

// One line of text at the pen, pixel-aligned.
static int32_t DrawTextAt( const char *text, int32_t length, int32_t x, int32_t y, const bbox_t *clip ) {
    // The pen position and pixel alignment are set in print_state for every call, so nothing a
    // previous print left behind carries over.
    print_state.pixel_aligned = 1;
    print_state.x = x;
    print_state.y = y;
    if ( GalPrintCharsClipped( text, length, clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( shown_control_text_seam != NULL ) {
        shown_control_text_seam();
    }
    return SUCCESS;
}

// True when the control or any ancestor is the control a drag started from, so everything inside a
// dragged stack fades with it.
bool ShownControlIsInsideDragStart( shown_control_t *control, const menu_t *menu ) {
    if ( menu == NULL || menu->drag_and_drop_start == NULL ) {
        return false;
    }
    for ( shown_control_t *c = control; c != NULL; c = ShownControlParent( c ) ) {
        if ( c == menu->drag_and_drop_start ) {
            return true;
        }
    }
    return false;
}

// Works out how much a control glows and how opaque it is while a drag is in progress. f is the
// drag distance that menu->drag_distance_max_relative_ref holds, and it is 0 without a menu.
// Selected and focused controls glow fully when there is no drag.
void ShownControlGetGlowAndAlpha( const shown_control_t *control, const control_draw_context_t *context,
                                  float *glow, float *alpha ) {
    const ui_draw_context_t *u = context->ui_context;
    const menu_t *menu = u->drawn_menu;
    const float f = menu != NULL ? menu->drag_distance_max_relative_ref : 0.0f;
    if ( u->drawing_drag ) {
        // The dragged copy fades in as the pointer leaves the start.
        *glow = 0.0f;
        *alpha = f;
        return;
    }
    const float g0 =
        control->state == WIDGET_STATE_SELECTED || control->state == WIDGET_STATE_FOCUSED ? 1.0f : 0.0f;
    const shown_control_t *start = menu != NULL ? menu->drag_and_drop_start : NULL;
    // Inside the dragged control, the glow fades out and the alpha falls toward a half as f grows.
    // A selected control at f 0.5 gets glow 0.5 and alpha 0.75.
    if ( u->in_dragged_control ) {
        *glow = g0 * ( 1.0f - f );
        *alpha = 1.0f - 0.5f * f;
    } else if ( start != NULL && start != control &&
                ( start->definition.drag_target_zone_mask & control->definition.drop_zone_id ) != 0 ) {
        // A control that could take the drop lights up as the drag goes on.
        *glow = g0 + ( 1.0f - g0 ) * f;
        *alpha = 1.0f;
    } else {
        *glow = g0;
        *alpha = 1.0f;
    }
}

// List geometry. In reference units, rows have a fixed height and no gap. In pixels, the total
// height is converted once with the current used height, rows are converted on their own, and one
// pixel separates them. The total can therefore differ slightly from the number of rows times the
// pixel row height.
void ControlDropdownListGetGeometry( const shown_control_t *control, int32_t *list_height, int32_t *row_height,
                                     int32_t *row_gap, bool in_pixels ) {
    const int32_t entries = MArraySize( &control->definition.entries );
    if ( !in_pixels ) {
        *list_height = entries * SHOWN_CONTROL_DROPDOWN_ROW_HEIGHT;
        *row_height = SHOWN_CONTROL_DROPDOWN_ROW_HEIGHT;
        *row_gap = 0;
        return;
    }
    const int32_t used_height = client.screen_ref.used_height;
    *list_height = ShownControlPx( (int16_t)( entries * SHOWN_CONTROL_DROPDOWN_ROW_HEIGHT ), used_height );
    *row_height = ShownControlPx( SHOWN_CONTROL_DROPDOWN_ROW_HEIGHT, used_height );
    *row_gap = 1;
}

int32_t ShownControlGetScrollableContentHeight( shown_control_t *control, const menu_t *menu ) {
    (void)menu;
    // The height is kept until ShownControlResetLayoutState resets it to -1, so each layout
    // measures it only once.
    if ( control->scrollable_content_height_ref >= 0 ) {
        return control->scrollable_content_height_ref;
    }
    const MTreeNode *node = ShownControlNode( control );
    // Only the node size is read of the tree: any tree of shown controls.
    MTree shape;
    MTreeInit( &shape );
    shape.data_size = (int32_t)sizeof( shown_control_t );
    const MTree *tree = &shape;
    int64_t height = 0;
    // Adds the heights of the children that have a positive height, plus spacing_y between each
    // pair of neighbours. For example, children of 50, 0 and 40 with spacing 10 give 90 + 20 =
    // 110.
    for ( int32_t i = 0; i < node->nb_children; i++ ) {
        const shown_control_t *child = (const shown_control_t *)MTreeNodeGetDataForChildNode( tree, node, i );
        // Server menus may hold a child without height (an empty stack, a
        // control whose height was never set): it takes no room.
        if ( child->definition.height_ref > 0 ) {
            height += child->definition.height_ref;
        }
    }
    if ( node->nb_children >= 2 ) {
        height += (int64_t)( node->nb_children - 1 ) * control->definition.spacing_y;
    }
    // The sum is kept in 64 bits and clamped into 0 to INT32_MAX, so a negative spacing or a huge
    // total still gives a usable height.
    height = height < 0 ? 0 : height > INT32_MAX ? INT32_MAX : height;
    control->scrollable_content_height_ref = (int32_t)height;
    return control->scrollable_content_height_ref;
}

// A visitor that prepares a shown tree for layout and drawing. An undefined scroll offset becomes
// 0, and the horizontal and multi-line text views are reset. The content height is dropped, so it
// is measured again.
int32_t ShownControlResetLayoutState( const MTreeNodeVisit *visit, void * ) {
    shown_control_t *control = (shown_control_t *)visit->data;
    if ( control->vertical_offset_ref == VERTICAL_OFFSET_UNDEFINED ) {
        control->vertical_offset_ref = 0;
    }
    control->persistent_multiline_shift = 0;
    control->persistent_horizontal_shift = 0;
    control->scrollable_content_height_ref = -1;
    return 0;
}

// An invalid box hides the control for this frame. It is also what makes each of its children hide
// themselves in turn.
static void DrawInvalidateBox( shown_control_t *control ) {
    control->bbox_ref_abs = { -1, -1, -1, -1, false };
}

// Draws one control as a visitor, which must run parents before children. It takes the clip box
// from the parent's stored box, places the control from its reference coordinates, the parent's
// clip shifts and the parent's scroll offset, clips it, stores the visible box for the children,
// converts the boxes to pixels and calls the drawer for its type.
int32_t ShownControlDraw( const MTreeNodeVisit *visit, void *draw_context ) {
    shown_control_t *control = (shown_control_t *)visit->data;
    shown_control_t *parent = (shown_control_t *)visit->parent_data;
    ui_draw_context_t *u = (ui_draw_context_t *)draw_context;
    const screen_ref_t *ref = u->screen_ref;
    const menu_t *menu = u->drawn_menu;
    const control_definition_t *def = &control->definition;
    // 1.
    u->in_dragged_control = !u->drawing_drag && ShownControlIsInsideDragStart( control, menu );
    // 2. The clip box, the parent's shifts and its scroll offset.
    const bool dragged_copy = u->drawing_drag && menu != NULL && menu->drag_and_drop_start == control;
    // The whole window in reference units. The used area's origin is at 0, so the margins lie at
    // negative coordinates or beyond the used size.
    const bbox_ref_t window_box = { -ref->offset_x_ref, -ref->offset_y_ref, ref->full_width_ref - ref->offset_x_ref,
                                    ref->full_height_ref - ref->offset_y_ref, true };
    bbox_ref_t z;
    int32_t sx = 0, sy = 0, o = 0;
    if ( dragged_copy ) {
        // The dragged copy may go anywhere in the window, free of its parent's clip.
        z = window_box;
    } else if ( parent != NULL ) {
        z = parent->bbox_ref_abs;
        // A parent that was clipped away hides its children too, and each child marks its own box
        // invalid.
        if ( !z.is_valid ) {
            DrawInvalidateBox( control );
            return SUCCESS;
        }
        // The shifts say how much was cut off the parent's left and bottom. Subtracting them
        // restores the parent's unclipped origin. For example, an unclipped x of 100 clipped to
        // 150 gives shift 50, so a child at x_ref 20 lands at 120.
        sx = parent->bbox_ref_x_shift;
        sy = parent->bbox_ref_y_shift;
        // The parent's scroll offset is subtracted from y, which moves the children down as the
        // offset grows.
        o = parent->vertical_offset_ref;
        M_ASSERT( sx >= 0 );
        M_ASSERT( sy >= 0 );
    } else if ( u->drawing_drag ) {
        z = window_box;
    } else {
        // A root control is clipped to the fixed root area, not to the window.
        z = { 0, 0, CONTROL_ROOT_CLIP_WIDTH_REF, CONTROL_ROOT_CLIP_HEIGHT_REF, true };
    }
    // 3. The unclipped box.
    int32_t x0, y0;
    if ( dragged_copy ) {
        // The copy follows the pointer, held where it grabbed the control.
        const int32_t wx = client.mouse_x - menu->drag_and_drop_start_x_compensated;
        const int32_t wy = client.mouse_y + menu->drag_and_drop_start_y_compensated;
        // A pointer outside the window draws no copy this frame, and the box stays as it was.
        if ( wx < 0 || wy < 0 || wx >= ref->width || wy >= ref->height ) {
            return SUCCESS;
        }
        // Turns the window pixel (y downward) into reference units from the used area's origin, in
        // the same way as ScreenRefPixelToRef but without clamping, so the copy can enter the
        // margins.
        x0 = (int16_t)( (int64_t)wx * 1080 / ref->used_height - ref->offset_x_ref );
        y0 = (int16_t)( (int64_t)( ref->height - wy - 1 ) * 1080 / ref->used_height - ref->offset_y_ref );
    } else {
        x0 = def->x_ref + z.x_min - sx;
        y0 = def->y_ref + z.y_min - sy - o;
    }
    const int32_t x1 = x0 + def->width_ref;
    const int32_t y1 = y0 + def->height_ref;
    // 4.
    M_ASSERT( control->vertical_offset_ref != VERTICAL_OFFSET_UNDEFINED );
    // 5. Clip; a box of zero width or height is still valid.
    const int32_t l = z.x_min > x0 ? z.x_min : x0;
    // The visible box is the intersection with the clip box. Only an empty intersection hides the
    // control. A touching edge, such as r == l, still counts as valid.
    const int32_t r = z.x_max < x1 ? z.x_max : x1;
    const int32_t b = z.y_min > y0 ? z.y_min : y0;
    const int32_t t = z.y_max < y1 ? z.y_max : y1;
    if ( r < l || t < b ) {
        DrawInvalidateBox( control );
        return SUCCESS;
    }
    control->bbox_ref_abs = { l, b, r, t, true };
    // How much the clip cut off at the left and bottom. The children use it above to find this
    // control's unclipped origin again.
    control->bbox_ref_x_shift = l - x0;
    control->bbox_ref_y_shift = b - y0;
    // 6.
    control_draw_context_t d;
    // Three pixel boxes are built: the clip, which is the visible part; the inner box, which is
    // the unclipped box less the padding; and the outer box, which is the whole unclipped box.
    // ScreenRefRectToPixels makes each at least one pixel wide and high.
    bbox_ref_t box = control->bbox_ref_abs;
    ScreenRefRectToPixels( &box, ref );
    d.clip = { box.x_min, box.y_min, box.x_max, box.y_max, 1 };
    d.clip_valid = 1;
    d.ui_context = u;
    box = { x0 + def->padding_left, y0 + def->padding_bottom, x1 - def->padding_right, y1 - def->padding_top, true };
    ScreenRefRectToPixels( &box, ref );
    d.inner_x = box.x_min;
    d.inner_y = box.y_min;
    d.inner_width = box.x_max - box.x_min;
    d.inner_height = box.y_max - box.y_min;
    // The unclipped height in reference units. Drawers use it to choose single-line or multi-line
    // layouts and picture variants, whatever the clipping.
    d.height_ref = y1 - y0;
    box = { x0, y0, x1, y1, true };
    ScreenRefRectToPixels( &box, ref );
    d.outer_x = box.x_min;
    d.outer_y = box.y_min;
    d.outer_width = box.x_max - box.x_min;
    d.outer_height = box.y_max - box.y_min;
    // 7.
    int32_t result = SUCCESS;
    // Stacks, images and image buttons share the picture drawer. Labels, buttons and text edits
    // share the text drawer.
    switch ( def->type ) {
        case CONTROL_STACK_VERTICAL:
        case CONTROL_STACK_HORIZONTAL:
        case CONTROL_STACK_FREE:
        case CONTROL_IMAGE:
        case CONTROL_IMAGEBUTTON:
        case CONTROL_IMAGEBUTTON_ALT: result = ControlImageDraw( control, &d ); break;
        case CONTROL_LABEL:
        case CONTROL_BUTTON:
        case CONTROL_TEXTEDIT: result = ControlLabelDraw( control, &d ); break;
        case CONTROL_DROPDOWNLIST: result = ControlDropdownListDraw( control, &d ); break;
        case CONTROL_CHECKBOX: result = ControlCheckboxDraw( control, &d ); break;
        case CONTROL_LINE: result = ControlLineDraw( &d ); break;
        default: M_ASSERT( !"control kind outside the drawing table" ); break;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 8.
    if ( GalSingleton.initialized ) {
        GalAssertNoError();
    }
    return SUCCESS;
}

// Draws stacks and picture controls. An image button first gets its button background, brighter
// when it glows. A stack draws its background, glow, highlight and scroll bar. Images draw their
// picture over the padded box.
int32_t ControlImageDraw( shown_control_t *control, control_draw_context_t *d ) {
    const control_definition_t *def = &control->definition;
    const ui_draw_context_t *u = d->ui_context;
    float glow, alpha;
    ShownControlGetGlowAndAlpha( control, d, &glow, &alpha );
    const bool image_button = def->type == CONTROL_IMAGEBUTTON || def->type == CONTROL_IMAGEBUTTON_ALT;
    if ( image_button && ( def->style & CONTROL_STYLE_NO_BUTTON_BACKGROUND ) == 0 ) {
        DrawBindInterfaceSampler();
        int32_t picture = UI_PICTURE_IMAGEBUTTON_ALT;
        if ( def->type == CONTROL_IMAGEBUTTON ) {
            // Image buttons exactly CONTROL_SINGLE_LINE_MAX_REF high use
            // UI_PICTURE_IMAGEBUTTON_58, and any other height uses UI_PICTURE_IMAGEBUTTON. The ALT
            // type always uses its own picture.
            picture = d->height_ref == CONTROL_SINGLE_LINE_MAX_REF ? UI_PICTURE_IMAGEBUTTON_58 : UI_PICTURE_IMAGEBUTTON;
        }
        // Brightness rises to 1.1 at full glow. Alpha follows the drag.
        if ( DrawPicture( picture, d->outer_x, d->outer_y, d->outer_width, d->outer_height, 1.0f + 0.1f * glow,
                          alpha, &d->clip, 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    const bool stack = def->type == CONTROL_STACK_VERTICAL || def->type == CONTROL_STACK_HORIZONTAL ||
                       def->type == CONTROL_STACK_FREE;
    if ( stack ) {
        DrawBindRepeatingSampler();
        const int32_t background = def->image_resource_id;
        int32_t result = SUCCESS;
        // The menu background with the tabbed style is drawn by GalRasterDrawMainMenu, together
        // with a tab number.
        if ( background == UI_PICTURE_MENU_BACKGROUND && ( def->style & CONTROL_STYLE_TABBED_BACKGROUND ) != 0 ) {
            // The tab is 1, 2 or 3 for the first of the three style bits that is set, checked in
            // that order, and 0 when none is set.
            const int32_t tab = ( def->style & 0x200 ) ? 1 : ( def->style & 0x400 ) ? 2 : ( def->style & 0x800 ) ? 3 : 0;
            result = GalRasterDrawMainMenu( d->outer_x, d->outer_y, d->outer_width, d->outer_height, &d->clip,
                                            UI_PICTURE_MENU_BACKGROUND, def->style, tab );
        } else if ( background == UI_PICTURE_MENU_BACKGROUND ) {
            result = GalRasterDrawImageWithBorders(
                d->outer_x, d->outer_y, d->outer_width, d->outer_height, &d->clip, UI_PICTURE_MENU_BACKGROUND,
                def->style, UI_PICTURE_STACK_FRAME_FIRST, UI_PICTURE_STACK_FRAME_FIRST + 1,
                UI_PICTURE_STACK_FRAME_FIRST + 2, UI_PICTURE_STACK_FRAME_FIRST + 3, UI_PICTURE_STACK_FRAME_FIRST + 4,
                1.0f );
        } else if ( background != -1 ) {
            // Any other background picture is tiled over the box, and mirrored when the style asks
            // for it. -1 means no background.
            const int32_t flags =
                RASTER_FLAG_TILE | ( ( def->style & CONTROL_STYLE_MIRROR ) != 0 ? RASTER_FLAG_FLIP_X : 0 );
            result = DrawPicture( background, d->outer_x, d->outer_y, d->outer_width, d->outer_height, 1.0f, 1.0f,
                                  &d->clip, flags );
        }
        // Glow and highlight are left to the group owner: a stack that falls through, or one drawn
        // as a drag copy, adds neither.
        if ( result == SUCCESS && !def->state_fallthrough && !u->drawing_drag ) {
            if ( glow > 0.0f ) {
                result = GalRasterDrawFill( d->outer_x, d->outer_y, d->outer_width, d->outer_height, &d->clip,
                                            glow * CONTROL_GLOW_FILL_FACTOR );
            }
            if ( result == SUCCESS && ( def->style & CONTROL_STYLE_HIGHLIGHT ) != 0 ) {
                result = DrawHighlightFrame( d, alpha );
            }
        }
        // The scroll bar is sized from the cached content height, the current offset and the
        // stack's unclipped height in reference units.
        if ( result == SUCCESS && def->scrollable ) {
            int32_t bar_width = 0;
            result = GalRasterDrawScrollBar( d->outer_x, d->outer_y, d->outer_width, d->outer_height, &d->clip,
                                             &bar_width, ShownControlGetScrollableContentHeight( control, u->drawn_menu ),
                                             control->vertical_offset_ref, d->height_ref );
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Images and image buttons: the picture itself over the padded box; an
    // icon without a texture draws nothing.
    DrawBindRepeatingSampler();
    // An image with no resource (-1) draws nothing. Its box still clips its children.
    if ( def->image_resource_id != -1 ) {
        if ( GalRasterDrawResourceClipped( def->image_resource_id, d->inner_x, d->inner_y, d->inner_width,
                                           d->inner_height, &d->clip, alpha,
                                           ( def->style & CONTROL_STYLE_MIRROR ) != 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Where a text of width w starts in a field of the given x and width with
// margins e: 1 right, 3 centred, 0 and 2 left.
static int32_t DrawAlignedX( uint8_t alignment, int32_t x, int32_t width, int32_t e, int32_t w ) {
    // For example, with x 100, width 200, e 5 and w 50: right alignment gives 245 and centred
    // gives 100 + 5 + (190 - 50) / 2 = 175.
    switch ( alignment ) {
        case 1: return x + width - e - w;
        case 3: return x + e + ( width - 2 * e - w ) / 2;
        default: return x + e;
    }
}

// Lists and check boxes write in face 1 without shadow, as a plain label
// does, whatever the control drawn before them left selected.
static RenderedFace *DrawSelectPlainFace( void ) {
    // Face 1 without shadow is selected explicitly, because the selected face is shared state left
    // by whichever control drew last.
    FontManagerSelectFace( 1, false );
    return DrawCurrentFace();
}

// Draws a drop-down list. When closed, it shows its frame and the chosen entry. When focused, it
// opens into one row per entry that hangs from the control's top edge, with the hover row and the
// chosen entry in their own colours.
int32_t ControlDropdownListDraw( shown_control_t *control, control_draw_context_t *d ) {
    const control_definition_t *def = &control->definition;
    const int32_t used_height = d->ui_context->screen_ref->used_height;
    DrawBindInterfaceSampler();
    const RenderedFace *face = DrawSelectPlainFace();
    const text_advances_t advances = RenderedFaceAdvances( face );
    const int32_t e = ShownControlPx( CONTROL_TEXT_MARGIN_REF, used_height );
    const int32_t entries = MArraySize( &def->entries );
    if ( control->state != WIDGET_STATE_FOCUSED ) {
        if ( DrawFieldFrame( d->outer_x, d->outer_y, d->outer_width, d->outer_height, &d->clip, def->style ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // An empty list, or a chosen entry outside the list, shows its frame only.
        if ( control->selected_entry < 0 || control->selected_entry >= entries ) {
            return SUCCESS;
        }
        const MString *entry = &MARRAY_AT( &def->entries, MString, control->selected_entry );
        // Only an enabled list that is selected shows its entry in the selection colour. Otherwise
        // the definition's colour is used.
        const bool selected = def->enabled && control->state == WIDGET_STATE_SELECTED;
        DrawSetTextColour( selected ? UI_COLOR_SELECTION : def->color, 1.0f );
        const int32_t x = DrawAlignedX( def->horizontal_alignment, d->outer_x, d->outer_width, e,
                                        MStringWidthOffset( entry, &advances ) );
        if ( DrawTextAt( MStringText( entry ), entry->len, x, d->outer_y, &d->clip ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Open: the list hangs from the control's top edge, over whatever lies
    // below, its clip widened to it.
    int32_t list_height, row_height, row_gap;
    ControlDropdownListGetGeometry( control, &list_height, &row_height, &row_gap, true );
    // The clip's vertical range is replaced by the open list's span, so the rows can show beyond
    // the clip box the control was given. The horizontal range is kept.
    const int32_t top = d->outer_y + d->outer_height;
    d->clip.y0 = top - list_height;
    d->clip.y1 = top;
    if ( DrawFieldFrame( d->outer_x, top - list_height, d->outer_width, list_height, &d->clip, def->style ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < entries; i++ ) {
        const MString *entry = &MARRAY_AT( &def->entries, MString, i );
        // The hover row takes precedence over the chosen entry when they are the same row.
        const float *colour = i == control->entry_under_hover ? UI_COLOR_SELECTION
                              : i == control->selected_entry  ? UI_COLOR_FOCUS
                                                              : def->color;
        DrawSetTextColour( colour, 1.0f );
        const int32_t x = DrawAlignedX( def->horizontal_alignment, d->outer_x, d->outer_width, e,
                                        MStringWidthOffset( entry, &advances ) );
        // Row i is drawn i row steps below the first, one step being the row height plus the gap.
        // With rows of 20 pixels, rows start at outer_y, outer_y - 21 and outer_y - 42.
        if ( DrawTextAt( MStringText( entry ), entry->len, x, d->outer_y - i * ( row_height + row_gap ), &d->clip ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Draws a check box as a field frame with its text, coloured by state. A disabled box always shows
// the definition's colour.
int32_t ControlCheckboxDraw( shown_control_t *control, control_draw_context_t *d ) {
    const control_definition_t *def = &control->definition;
    const int32_t used_height = d->ui_context->screen_ref->used_height;
    DrawBindInterfaceSampler();
    const RenderedFace *face = DrawSelectPlainFace();
    const text_advances_t advances = RenderedFaceAdvances( face );
    const int32_t e = ShownControlPx( CONTROL_TEXT_MARGIN_REF, used_height );
    if ( DrawFieldFrame( d->outer_x, d->outer_y, d->outer_width, d->outer_height, &d->clip, def->style ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // No check mark: the state shows only in the colour.
    const float *colour = !def->enabled                              ? def->color
                          : control->state == WIDGET_STATE_FOCUSED  ? UI_COLOR_FOCUS
                          : control->state == WIDGET_STATE_SELECTED ? UI_COLOR_SELECTION
                                                                    : def->color;
    DrawSetTextColour( colour, 1.0f );
    const int32_t x = DrawAlignedX( def->horizontal_alignment, d->outer_x, d->outer_width, e,
                                    MStringWidthOffset( &def->text, &advances ) );
    if ( DrawTextAt( MStringText( &def->text ), def->text.len, x, d->outer_y, &d->clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Draws a horizontal line from one end picture, a tiled middle and the same end mirrored. For
// example, with width 300 and ends 20 pixels wide, the middle spans 260 from x + 20. The height is
// the end's natural height, not the control's height.
int32_t ControlLineDraw( control_draw_context_t *d ) {
    const int32_t used_height = d->ui_context->screen_ref->used_height;
    DrawBindRepeatingSampler();
    int32_t cw, ch;
    DrawPictureNaturalSize( UI_PICTURE_LINE_END, used_height, &cw, &ch );
    const int32_t mw = d->outer_width - 2 * cw;
    if ( DrawPicture( UI_PICTURE_LINE_END, d->outer_x, d->outer_y, cw, ch, 1.0f, 1.0f, &d->clip, RASTER_FLAG_TILE ) !=
             SUCCESS ||
         DrawPicture( UI_PICTURE_LINE_MIDDLE, d->outer_x + cw, d->outer_y, mw, ch, 1.0f, 1.0f, &d->clip,
                      RASTER_FLAG_TILE ) != SUCCESS ||
         DrawPicture( UI_PICTURE_LINE_END, d->outer_x + d->outer_width - cw, d->outer_y, cw, ch, 1.0f, 1.0f, &d->clip,
                      RASTER_FLAG_TILE | RASTER_FLAG_FLIP_X ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Text controls -----------------------------------------------------------------

// The three pictures of a button (end, second end, middle) by size and state.
static void DrawButtonPictures( bool big, bool enabled, int32_t pictures[ 3 ] ) {
    // Picks the first of three consecutive picture numbers from the button's size and whether it
    // is enabled. The other two follow it.
    const int32_t first = big ? ( enabled ? 15 : 50 ) : ( enabled ? 18 : 53 );
    pictures[ 0 ] = first;
    pictures[ 1 ] = first + 1;
    pictures[ 2 ] = first + 2;
}

// The button's body: the ends at their natural widths, the left one
// mirrored, and the middle in two halves, the second mirrored so that the
// picture meets itself in the centre. *left_width and *middle_width give the
// text its room.
static int32_t DrawButtonBody( const shown_control_t *control, const control_draw_context_t *d, int32_t used_height,
                               int32_t *left_width, int32_t *middle_width ) {
    // A button counts as big when its outer height reaches the single-line maximum in pixels.
    const control_definition_t *def = &control->definition;
    int32_t pictures[ 3 ];
    DrawButtonPictures( d->outer_height >= ShownControlPx( CONTROL_SINGLE_LINE_MAX_REF, used_height ),
                        def->enabled != 0, pictures );
    // The style bits choose for each end whether it uses the first picture or the second.
    const int32_t left = ( def->style & CONTROL_STYLE_BUTTON_ALT_LEFT ) != 0 ? pictures[ 1 ] : pictures[ 0 ];
    const int32_t right = ( def->style & CONTROL_STYLE_BUTTON_ALT_RIGHT ) != 0 ? pictures[ 1 ] : pictures[ 0 ];
    int32_t wl, wr, unused;
    DrawPictureNaturalSize( left, used_height, &wl, &unused );
    DrawPictureNaturalSize( right, used_height, &wr, &unused );
    const int32_t m = d->inner_width - wl - wr;
    // The first half takes the odd pixel: a middle of 101 pixels splits into 51 and 50.
    const int32_t first_half = m - m / 2;
    if ( DrawPicture( left, d->inner_x, d->inner_y, wl, d->inner_height, 1.0f, 1.0f, &d->clip, RASTER_FLAG_FLIP_X ) !=
             SUCCESS ||
         DrawPicture( pictures[ 2 ], d->inner_x + wl, d->inner_y, first_half, d->inner_height, 1.0f, 1.0f, &d->clip,
                      RASTER_FLAG_TILE ) != SUCCESS ||
         DrawPicture( pictures[ 2 ], d->inner_x + wl + first_half, d->inner_y, m / 2, d->inner_height, 1.0f, 1.0f,
                      &d->clip, RASTER_FLAG_TILE | RASTER_FLAG_FLIP_X ) != SUCCESS ||
         DrawPicture( right, d->inner_x + d->inner_width - wr, d->inner_y, wr, d->inner_height, 1.0f, 1.0f, &d->clip,
                      0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *left_width = wl;
    *middle_width = m;
    return SUCCESS;
}

// The body of a label, button or text edit; *x0 and *area the text's left
// edge and the width its alignment works in.
static int32_t DrawTextControlBody( const shown_control_t *control, const control_draw_context_t *d, float glow,
                                    float alpha, int32_t e, int32_t *x0, int32_t *area ) {
    // Draws the body behind a text control. A text edit gets a field frame, and a button gets its
    // pictures, with the text confined to the middle part. A label draws glow and highlight the
    // way a stack does.
    const control_definition_t *def = &control->definition;
    const ui_draw_context_t *u = d->ui_context;
    *x0 = d->inner_x + e;
    *area = d->inner_width;
    int32_t result = SUCCESS;
    if ( def->type == CONTROL_TEXTEDIT ) {
        result = DrawFieldFrame( d->outer_x, d->outer_y, d->outer_width, d->outer_height, &d->clip, def->style );
    } else if ( def->type == CONTROL_BUTTON ) {
        int32_t wl = 0, m = 0;
        result = DrawButtonBody( control, d, u->screen_ref->used_height, &wl, &m );
        *x0 = d->inner_x + e + wl;
        *area = m;
    } else if ( !def->state_fallthrough && !u->drawing_drag ) {
        if ( glow > 0.0f ) {
            result = GalRasterDrawFill( d->outer_x, d->outer_y, d->outer_width, d->outer_height, &d->clip,
                                        glow * CONTROL_GLOW_FILL_FACTOR );
        }
        if ( result == SUCCESS && ( def->style & CONTROL_STYLE_HIGHLIGHT ) != 0 ) {
            result = DrawHighlightFrame( d, alpha );
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Text colour, in order of precedence: a disabled button's own colour (other disabled controls
// keep theirs), the plain colour while drawing a drag copy, the focus colour for focus or the
// highlight style, and the selection colour for a selected control outside a drag.
static const float *DrawTextControlColour( const shown_control_t *control, const ui_draw_context_t *u ) {
    const control_definition_t *def = &control->definition;
    if ( !def->enabled ) {
        return def->type == CONTROL_BUTTON ? UI_COLOR_DISABLED_BUTTON : def->color;
    }
    if ( u->drawing_drag ) {
        return def->color;
    }
    if ( control->state == WIDGET_STATE_FOCUSED || ( def->style & CONTROL_STYLE_HIGHLIGHT ) != 0 ) {
        return UI_COLOR_FOCUS;
    }
    if ( control->state == WIDGET_STATE_SELECTED && !u->in_dragged_control ) {
        return UI_COLOR_SELECTION;
    }
    return def->color;
}

// The text split into the lines the control shows: one copy of the whole text
// up to 58 units high, else word-wrapped at the wrap width. A multi-line
// control without room for any text (wrap width 0) gets no lines.
static int32_t DrawTextControlLines( const shown_control_t *control, const control_draw_context_t *d,
                                     int32_t wrap_width, const text_advances_t *advances, MArray *lines ) {
    const MString *text = &control->definition.text;
    // Up to the single-line maximum, the whole text stays one line and is never wrapped. A single
    // line scrolls sideways later instead.
    if ( d->height_ref <= CONTROL_SINGLE_LINE_MAX_REF ) {
        if ( MArrayAppendManyEmpty( lines, 1 ) != SUCCESS ||
             MStringCopy( &MARRAY_AT( lines, MString, 0 ), text ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // A multi-line control with no width left after its margins gets no lines, and only its body
    // is drawn.
    if ( wrap_width <= 0 ) {
        return SUCCESS;
    }
    if ( MArrayStringSplit( lines, text, wrap_width, advances ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The cursor's line and column (in characters) in the lines. The split
// stops early at a character wider than the wrap width or a broken UTF-8
// sequence; a cursor past what it kept stands at the end of the last line.
// Typing puts one byte per character into a text, but a text from a server
// menu may hold longer characters: the column counts them as the measuring
// and the view do.
static void DrawTextControlCursor( const shown_control_t *control, const MArray *lines, int32_t *line,
                                   int32_t *column ) {
    *line = 0;
    *column = 0;
    if ( control->definition.type != CONTROL_TEXTEDIT || MArraySize( lines ) == 0 ) {
        return;
    }
    const MString *text = &control->definition.text;
    const int32_t text_length = MStringIsEmpty( text ) ? 0 : text->len;
    M_ASSERT( control->cursor_position >= 0 && control->cursor_position <= text_length );
    int64_t kept = 0;
    for ( int32_t i = 0; i < MArraySize( lines ); i++ ) {
        kept += MARRAY_AT( lines, MString, i ).len;
    }
    // For example, if the lines keep 9 bytes and the cursor is at 12, the cursor shows at the end
    // of the last line.
    if ( control->cursor_position > kept ) {
        *line = MArraySize( lines ) - 1;
        *column = MARRAY_AT( lines, MString, *line ).len;
    } else {
        MArrayStringGetCursorPosition( lines, control->cursor_position, line, column );
    }
    *column = DrawCharactersInBytes( &MARRAY_AT( lines, MString, *line ), *column );
}

// Draws labels, buttons and text edits. It selects the face by style, splits the text into lines,
// finds the cursor, draws the body, and then prints the lines that fit the padded box. A
// multi-line text keeps the cursor's line in view, and a single line scrolls sideways to keep the
// cursor's column in view.
int32_t ControlLabelDraw( shown_control_t *control, control_draw_context_t *d ) {
    const control_definition_t *def = &control->definition;
    const ui_draw_context_t *u = d->ui_context;
    const int32_t used_height = u->screen_ref->used_height;
    const bool text_edit = def->type == CONTROL_TEXTEDIT;
    const bool multi_line = d->height_ref > CONTROL_SINGLE_LINE_MAX_REF;
    // 1.
    float glow, alpha;
    ShownControlGetGlowAndAlpha( control, d, &glow, &alpha );
    DrawBindInterfaceSampler();
    const int32_t e = ShownControlPx( CONTROL_TEXT_MARGIN_REF, used_height );
    // 2. Face and shadow by style.
    if ( ( def->style & CONTROL_STYLE_TITLE_FACE ) != 0 ) {
        // The title style uses face 2. Otherwise face 1 is used, with a shadow when the style asks
        // for one.
        FontManagerSelectFace( 2, false );
    } else if ( ( def->style & CONTROL_STYLE_TEXT_SHADOW ) != 0 ) {
        FontManagerSelectFace( 1, true );
    } else {
        FontManagerSelectFace( 1, false );
    }
    const RenderedFace *face = DrawCurrentFace();
    const text_advances_t advances = RenderedFaceAdvances( face );
    const int32_t caret_width = TextAdvancesCharWidth( &advances, '|' );
    // The margins e on both sides come off the padded width. A box narrower than both margins
    // gives 0 and is never negative.
    const int32_t wrap_width = d->inner_width - 2 * e > 0 ? d->inner_width - 2 * e : 0;
    // 3.
    MArray lines;
    MArrayCreate( &lines, (int32_t)sizeof( MString ), &mstring_class_methods );
    int32_t result = DrawTextControlLines( control, d, wrap_width, &advances, &lines );
    // 4, 5, 6.
    int32_t cursor_line = 0, cursor_column = 0, x0 = 0, area = 0;
    if ( result == SUCCESS ) {
        DrawTextControlCursor( control, &lines, &cursor_line, &cursor_column );
        result = DrawTextControlBody( control, d, glow, alpha, e, &x0, &area );
    }
    const int32_t nb_lines = MArraySize( &lines );
    // No lines, or a failure, ends the drawing here. The lines are freed either way, and the body
    // is already drawn.
    if ( result != SUCCESS || nb_lines == 0 ) {
        MArrayDestroy( &lines );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // 7.
    DrawSetTextColour( DrawTextControlColour( control, u ), alpha );
    // 8. Rows that fit.
    const int32_t lh = face->line_height > 0 ? face->line_height : 1;
    const int32_t th = face->text_height;
    const int32_t gp = lh - th;
    // For example, with inner height 100, line height 24 and text height 20, the gap is 4 and 4
    // rows fit. At least one row always counts.
    uint32_t rows = (uint32_t)( d->inner_height + gp % 2 ) / (uint32_t)lh;
    rows = rows < 1 ? 1 : rows;
    // 9. The first line shown: the view moves only when the cursor would
    // leave it, and then just enough to show it.
    int64_t first;
    if ( (uint32_t)nb_lines > rows ) {
        first = control->persistent_multiline_shift;
        if ( (uint32_t)cursor_line < (uint32_t)first ) {
            first = cursor_line;
        } else if ( (uint32_t)cursor_line >= (uint32_t)( first + rows ) ) {
            first = (int64_t)cursor_line - rows + 1;
        }
        control->persistent_multiline_shift = (int32_t)first;
    } else {
        // Text that fits and is aligned with 1 starts at a negative first line. With 2 lines and 4
        // rows, first is -2 and the text sits in the bottom rows.
        first = def->vertical_alignment == 1 ? (int64_t)nb_lines - rows : 0;
    }
    // 10. The first line's base; a single line sits centred, and one lower
    // than the text never shows.
    int64_t y_base;
    if ( multi_line ) {
        // The top row's base is one text height under the inner top. Text edits move it down by a
        // further half gap.
        y_base = (int64_t)d->inner_y + d->inner_height - th - ( text_edit ? gp / 2 : 0 );
    } else {
        y_base = (int64_t)d->inner_y + ( (uint32_t)( d->inner_height - th ) >> 1 );
    }
    // 11.
    const bool caret = text_edit && control->state == WIDGET_STATE_FOCUSED && u->caret_visible;
    for ( int32_t i = 0; i < nb_lines && result == SUCCESS; i++ ) {
        // Each line is one line height lower than the one before. Lines with no pixel inside the
        // inner box are skipped without being drawn.
        const int64_t y = y_base - ( i - first ) * lh;
        if ( !( y + lh - 1 >= d->inner_y && y - d->inner_y < d->inner_height ) ) {
            continue;
        }
        const MString *line = &MARRAY_AT( &lines, MString, i );
        // a. A trailing blank takes no room in the alignment.
        int32_t w = MStringWidthOffset( line, &advances );
        if ( MStringCharAtReversed( line, 0 ) == ' ' ) {
            w -= TextAdvancesCharWidth( &advances, ' ' );
        }
        // b.
        M_ASSERT( def->horizontal_alignment <= 3 );
        int32_t x = x0;
        // Alignment applies only to a line that fits the wrap width. A wider line starts at the
        // left margin. For right alignment, x0 + area - 2e - w puts the end e pixels inside the
        // area's right edge.
        if ( w <= wrap_width ) {
            if ( def->horizontal_alignment == 1 ) {
                x = x0 + ( area - 2 * e - w );
            } else if ( def->horizontal_alignment == 3 ) {
                x = x0 + ( area - 2 * e - w ) / 2;
            }
        }
        // d. The run: a single line scrolls sideways to keep the cursor in view.
        int32_t s = control->persistent_horizontal_shift;
        int32_t run_start, run_bytes;
        // Multi-line text draws each line from character s, which is reset to 0 in
        // ShownControlResetLayoutState and is changed only by the single-line branch.
        if ( multi_line ) {
            run_start = DrawByteOfCharacter( line, s );
            run_bytes = line->len - run_start;
        } else {
            int32_t n = MStringMaxLengthMatchingWidth( line, s, (uint32_t)wrap_width, &advances, false );
            // When the cursor is left of the view, the view starts at the cursor. When it is past
            // the characters that fit, the view starts k characters before the cursor, k being
            // what the reverse measure from character cursor_column - 1 returns.
            if ( cursor_column < s ) {
                s = cursor_column;
            } else if ( cursor_column > s + n ) {
                const int32_t k =
                    MStringMaxLengthMatchingWidthReversed( line, cursor_column - 1, (uint32_t)wrap_width, &advances );
                s = cursor_column - k;
                n = k;
            }
            control->persistent_horizontal_shift = s;
            run_start = DrawByteOfCharacter( line, s );
            // The run covers one character beyond those that fit. The clip cuts that partial
            // character at the edge.
            run_bytes = DrawByteOfCharacter( line, s + n + 1 ) - run_start;
        }
        result = DrawTextAt( MStringText( line ) + run_start, run_bytes, x, (int32_t)y, &d->clip );
        // e. The caret, centred on the cursor's edge.
        if ( result == SUCCESS && caret && i == cursor_line ) {
            // The caret goes at the width of the characters from s up to the cursor, centred on
            // that edge. With a width of 40 and a caret 6 wide, it is drawn at x + 37.
            const int32_t wc = MStringSubstringWidth( line, s, cursor_column - s, &advances );
            result = DrawTextAt( "|", 1, x + wc - caret_width / 2, (int32_t)y, &d->clip );
        }
    }
    // 12.
    MArrayDestroy( &lines );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
