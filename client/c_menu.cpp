/*
 * Keeps a shown menu, a tree of shown_control_t records, and drives it: building it from a menu
 * definition, serializing, copying and comparing it, testing where the pointer is, and handling
 * hover, keyboard stops, number changes, drawing and drag and drop. Besides the tree, menu_t holds
 * references to the dragged, hovered, selected and focused controls and their parents. These point
 * into the tree, so each operation here that replaces the tree calls MenuResetInteractionState
 * first, and serialization, copy and comparison turn the references into pre-order indices and
 * back. The pointer handlers find a control with MenuNodeCoordPick, let the control's handler
 * choose bits, and apply them through MenuAction, which keeps the references and the tree's
 * current node in step. Keyboard navigation goes through MenuTabStop, which moves
 * tree.current_node among selectable controls.
 */
#include "c_menu.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "c_main.h"
#include "cs_error.h"
#include "cs_marray_uint8.h"

// Module record that STEP_PUSH hands to ErrorPushCode, so each pushed step frame names this file.
static const error_module_t error_module[] = { "client\\c_menu.cpp" };

// A frame under the name of a step inside the function that fails.
#define STEP_PUSH( name ) ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, name )

// --- Nodes and controls --------------------------------------------------------------

MTreeNode *MenuNodeOfControl( const shown_control_t *control ) {
    // The control record is taken to sit directly after its MTreeNode header, so stepping back by
    // sizeof(MTreeNode) from the record gives the node. ChildNode, ParentControl and every
    // reference held in menu_t depend on this layout.
    return (MTreeNode *)( (uint8_t *)control - sizeof( MTreeNode ) );
}

static shown_control_t *ControlOfNode( const MTreeNode *node ) {
    // Null-safe: a NULL node, such as the root's parent, gives a NULL control, which is how
    // ParentControl yields NULL for the root.
    return node != NULL ? (shown_control_t *)MTreeNodeGetData( node ) : NULL;
}

static MTreeNode *ChildNode( const MTree *tree, const MTreeNode *node, int32_t index ) {
    // The tree hands out a child's data record; converting it back through MenuNodeOfControl gives
    // the child node itself, so the recursive hit tests can keep walking nodes.
    return MenuNodeOfControl( (const shown_control_t *)MTreeNodeGetDataForChildNode( tree, node, index ) );
}

static shown_control_t *ParentControl( const shown_control_t *control ) {
    return ControlOfNode( MenuNodeOfControl( control )->parent );
}

int32_t MenuControlIndex( const menu_t *menu, const shown_control_t *control ) {
    // A NULL control or an empty tree maps to -1, the same value that a reference naming nothing
    // is serialized as.
    if ( control == NULL || menu->tree.root == NULL ) {
        return -1;
    }
    const MTreeNode *wanted = MenuNodeOfControl( control );
    const int32_t rs = MTreeNodeRecordSize( &menu->tree );
    int32_t depth = 0;
    int32_t index = 0;
    const MTreeNode *node = menu->tree.root;
    // Counts nodes in the order MTreeNodeGetNext visits them, starting at 0 for the root. The loop
    // ends when the walk comes back to the root, so a control that is not in this tree yields -1
    // instead of looping. Example: the root, its first child and that child's first child get 0, 1
    // and 2.
    do {
        if ( node == wanted ) {
            return index;
        }
        index++;
        node = MTreeNodeGetNext( node, rs, &depth, menu->tree.root );
    } while ( node != menu->tree.root );
    return -1;
}

shown_control_t *MenuControlAtIndex( const menu_t *menu, int32_t index ) {
    // Negative indices, including the -1 written for a NULL reference, give NULL without walking
    // the tree.
    if ( index < 0 || menu->tree.root == NULL ) {
        return NULL;
    }
    const int32_t rs = MTreeNodeRecordSize( &menu->tree );
    int32_t depth = 0;
    const MTreeNode *node = menu->tree.root;
    // Inverse of MenuControlIndex by the same walk: the index counts down once per node, and an
    // index at or past the node count runs the walk back to the root and gives NULL.
    do {
        if ( index == 0 ) {
            return ControlOfNode( node );
        }
        index--;
        node = MTreeNodeGetNext( node, rs, &depth, menu->tree.root );
    } while ( node != menu->tree.root );
    return NULL;
}

// --- The record's operations ------------------------------------------------------

void menu_tInit( menu_t *menu ) {
    // Only puts the members in their empty state; menu_tCreate must follow before the tree can
    // hold controls.
    MTreeInit( &menu->tree );
    MStringInit( &menu->on_open_command );
    MStringInit( &menu->on_close_command );
}

int32_t menu_tCreate( menu_t *menu ) {
    // Each tree record is a shown_control_t handled through shown_control_t_class_methods. The
    // reset then sets the interaction references and values, which menu_tInit leaves untouched.
    MTreeCreate( &menu->tree, (int32_t)sizeof( shown_control_t ), &shown_control_t_class_methods );
    MenuResetInteractionState( menu );
    return SUCCESS;
}

void menu_tDestroy( menu_t *menu ) {
    MTreeDestroy( &menu->tree );
    MStringDestroy( &menu->on_open_command );
    MStringDestroy( &menu->on_close_command );
}

// The fourteen words as 32-bit values, references as pre-order indices.
static void MenuWords( const menu_t *menu, uint32_t words[ MENU_INTERACTION_WORDS ] ) {
    // The two float fields travel as their raw bit patterns, copied with memcpy so that no
    // conversion changes them, and MenuSetWord copies them back the same way. The word order here
    // must match MenuSetWord's switch and the names in menu_tDump.
    uint32_t d0 = 0;
    uint32_t d1 = 0;
    memcpy( &d0, &menu->drag_and_drop_distance_max_ref, 4 );
    memcpy( &d1, &menu->drag_distance_max_relative_ref, 4 );
    // A NULL reference becomes -1, which is stored as 0xFFFFFFFF once cast to uint32_t.
    words[ 0 ] = (uint32_t)MenuControlIndex( menu, menu->drag_and_drop_start );
    words[ 1 ] = (uint32_t)menu->drag_and_drop_start_x;
    words[ 2 ] = (uint32_t)menu->drag_and_drop_start_y;
    words[ 3 ] = (uint32_t)menu->drag_and_drop_start_x_compensated;
    words[ 4 ] = (uint32_t)menu->drag_and_drop_start_y_compensated;
    words[ 5 ] = d0;
    words[ 6 ] = d1;
    words[ 7 ] = (uint32_t)MenuControlIndex( menu, menu->control_under_hover );
    words[ 8 ] = (uint32_t)MenuControlIndex( menu, menu->control_under_hover_parent );
    words[ 9 ] = (uint32_t)MenuControlIndex( menu, menu->control_selected );
    words[ 10 ] = (uint32_t)MenuControlIndex( menu, menu->control_selected_parent );
    words[ 11 ] = (uint32_t)MenuControlIndex( menu, menu->control_focused );
    words[ 12 ] = (uint32_t)MenuControlIndex( menu, menu->control_focused_parent );
    words[ 13 ] = (uint32_t)menu->standard_id;
}

// Word i into its field; false for a reference that names no node.
static bool MenuSetWord( menu_t *menu, int32_t i, uint32_t word ) {
    // Stays NULL for the plain value words; for the six reference words it is set to the field
    // that the index resolves into.
    shown_control_t **reference = NULL;
    switch ( i ) {
        case 0: reference = &menu->drag_and_drop_start; break;
        case 1: menu->drag_and_drop_start_x = (int32_t)word; break;
        case 2: menu->drag_and_drop_start_y = (int32_t)word; break;
        case 3: menu->drag_and_drop_start_x_compensated = (int32_t)word; break;
        case 4: menu->drag_and_drop_start_y_compensated = (int32_t)word; break;
        case 5: memcpy( &menu->drag_and_drop_distance_max_ref, &word, 4 ); break;
        case 6: memcpy( &menu->drag_distance_max_relative_ref, &word, 4 ); break;
        case 7: reference = &menu->control_under_hover; break;
        case 8: reference = &menu->control_under_hover_parent; break;
        case 9: reference = &menu->control_selected; break;
        case 10: reference = &menu->control_selected_parent; break;
        case 11: reference = &menu->control_focused; break;
        case 12: reference = &menu->control_focused_parent; break;
        case 13: menu->standard_id = (int32_t)word; break;
        default: M_ASSERT( 0 ); break;
    }
    if ( reference == NULL ) {
        return true;
    }
    // 0xFFFFFFFF casts back to -1 and restores NULL. Any other index must name a node of the
    // menu's current tree, so this has to run after the tree itself is in place.
    const int32_t index = (int32_t)word;
    *reference = MenuControlAtIndex( menu, index );
    // -1 is the only accepted way to write NULL. An index such as 9 in a five-node tree, or -2,
    // leaves the reference NULL and reports that the word names no node.
    return index == -1 || *reference != NULL;
}

int32_t menu_tSerialize( const menu_t *menu, MArray *bytes ) {
    // Layout: the tree, then the fourteen words each appended as a uint32, then the open and close
    // commands. menu_tDeserialize reads them back in this order.
    if ( MTreeSerialize( &menu->tree, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint32_t words[ MENU_INTERACTION_WORDS ];
    MenuWords( menu, words );
    for ( uint32_t word : words ) {
        if ( MArrayUint8AppendUint32( bytes, word ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MStringSerialize( &menu->on_open_command, bytes ) != SUCCESS ||
         MStringSerialize( &menu->on_close_command, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t menu_tDeserialize( menu_t *menu, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // The references point into the tree about to be replaced.
    MenuResetInteractionState( menu );
    // A return of 1 means an error was raised. Malformed bytes instead set *valid to false and
    // return SUCCESS with the menu only partly read, so callers must test both.
    if ( MTreeDeserialize( &menu->tree, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Once the input is known to be bad, nothing after the tree is read.
    if ( !*valid ) {
        return SUCCESS;
    }
    // The words are read after the tree because their indices resolve against the freshly read
    // nodes. A short read, or an index that names no node, marks the input invalid.
    for ( int32_t i = 0; i < MENU_INTERACTION_WORDS; i++ ) {
        uint32_t word = 0;
        if ( !MArrayUint8ReadUint32( bytes, cursor, valid, &word ) ) {
            *valid = false;
            return SUCCESS;
        }
        if ( !MenuSetWord( menu, i, word ) ) {
            *valid = false;
            return SUCCESS;
        }
    }
    if ( MStringDeserialize( &menu->on_open_command, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MStringDeserialize( &menu->on_close_command, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t menu_tCopy( menu_t *target, const menu_t *source ) {
    // Copying onto itself must stop here: the reset below would clear the very references that
    // MenuWords is about to read from the source.
    if ( target == source ) {
        return SUCCESS;
    }
    MenuResetInteractionState( target );
    // The references move as indices: they are read from the source, then resolved against the
    // copied tree, so the target's pointers land in its own nodes and not in the source's.
    if ( MTreeCopy( &target->tree, &source->tree ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint32_t words[ MENU_INTERACTION_WORDS ];
    MenuWords( source, words );
    for ( int32_t i = 0; i < MENU_INTERACTION_WORDS; i++ ) {
        // Equal shapes: every index of the source names a node of the copy.
        M_ASSERT( MenuSetWord( target, i, words[ i ] ) );
    }
    if ( MStringCopy( &target->on_open_command, &source->on_open_command ) != SUCCESS ||
         MStringCopy( &target->on_close_command, &source->on_close_command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void menu_tDump( const menu_t *menu, int32_t indentation, FILE *file ) {
    static const char *const word_names[ MENU_INTERACTION_WORDS ] = {
        "drag_and_drop_start",
        "drag_and_drop_start_x",
        "drag_and_drop_start_y",
        "drag_and_drop_start_x_compensated",
        "drag_and_drop_start_y_compensated",
        "drag_and_drop_distance_max_ref",
        "drag_distance_max_relative_ref",
        "control_under_hover",
        "control_under_hover_parent",
        "control_selected",
        "control_selected_parent",
        "control_focused",
        "control_focused_parent",
        "standard_id",
    };
    // The tree is dumped one level deeper, four columns further in, under its heading; each
    // command is printed after a pad of indentation + 4 spaces.
    fprintf( file, "%*s: \n", indentation, "tree" );
    MTreeDump( &menu->tree, indentation + 4, file );
    for ( const char *name : word_names ) {
        fprintf( file, "%*s: \n", indentation, name );
    }
    fprintf( file, "%*s: %*s%s\n", indentation, "on_open_command", indentation + 4, "",
             MStringText( &menu->on_open_command ) );
    fprintf( file, "%*s: %*s%s\n", indentation, "on_close_command", indentation + 4, "",
             MStringText( &menu->on_close_command ) );
    fflush( file );
}

static bool CommandsEqual( const MString *a, const MString *b ) {
    // Length first, then bytes; two empty commands are equal without their text being read.
    return a->len == b->len && ( a->len == 0 || memcmp( MStringText( a ), MStringText( b ), (size_t)a->len ) == 0 );
}

bool menu_tIsEqual( const menu_t *a, const menu_t *b ) {
    // References count as equal when they hold the same pre-order index, so two menus with equal
    // trees compare equal even though their pointers point into different trees.
    if ( !MTreeIsEqual( &a->tree, &b->tree ) ) {
        return false;
    }
    uint32_t words_a[ MENU_INTERACTION_WORDS ];
    uint32_t words_b[ MENU_INTERACTION_WORDS ];
    MenuWords( a, words_a );
    MenuWords( b, words_b );
    for ( int32_t i = 0; i < MENU_INTERACTION_WORDS; i++ ) {
        if ( words_a[ i ] != words_b[ i ] ) {
            return false;
        }
    }
    return CommandsEqual( &a->on_open_command, &b->on_open_command ) &&
           CommandsEqual( &a->on_close_command, &b->on_close_command );
}

int32_t menu_tMemorySize( const menu_t *menu ) {
    // sizeof(menu_t) already covers the tree header and the two MString headers, so only the nodes
    // and the strings' outside storage are added.
    int32_t size = (int32_t)sizeof( menu_t );
    if ( menu->tree.root != NULL ) {
        size += MTreeNodeMemorySize( &menu->tree, menu->tree.root );
    }
    // MStringMemorySize includes the MString header, which sizeof(menu_t) already counted, so that
    // header is subtracted to avoid counting it twice.
    size += MStringMemorySize( &menu->on_open_command ) - (int32_t)sizeof( MString );
    size += MStringMemorySize( &menu->on_close_command ) - (int32_t)sizeof( MString );
    return size;
}

// Adapters from the void * slots of ClassMethods to the typed menu_t operations.
static void MenuInitSlot( void *e ) { menu_tInit( (menu_t *)e ); }
static int32_t MenuCreateSlot( void *e ) { return menu_tCreate( (menu_t *)e ); }
static void MenuDestroySlot( void *e ) { menu_tDestroy( (menu_t *)e ); }
static int32_t MenuSerializeSlot( const void *e, MArray *bytes ) { return menu_tSerialize( (const menu_t *)e, bytes ); }
static int32_t MenuDeserializeSlot( void *e, const MArray *bytes, int32_t *cursor, bool *valid ) {
    return menu_tDeserialize( (menu_t *)e, bytes, cursor, valid );
}
static int32_t MenuCopySlot( void *t, const void *s ) { return menu_tCopy( (menu_t *)t, (const menu_t *)s ); }
static void MenuDumpSlot( const void *e, int32_t indentation, FILE *file ) {
    menu_tDump( (const menu_t *)e, indentation, file );
}
static bool MenuIsEqualSlot( const void *a, const void *b ) {
    return menu_tIsEqual( (const menu_t *)a, (const menu_t *)b );
}
static int32_t MenuMemorySizeSlot( const void *e ) { return menu_tMemorySize( (const menu_t *)e ); }

// Positional initialiser: the slot order must follow the field order of ClassMethods.
const ClassMethods menu_t_class_methods = {
    MenuInitSlot, MenuCreateSlot,  MenuDestroySlot, MenuSerializeSlot,  MenuDeserializeSlot,
    MenuCopySlot, MenuDumpSlot,    MenuIsEqualSlot, MenuMemorySizeSlot,
};

// --- Rebuilding -------------------------------------------------------------------

bool ShownControlHasId( const void *control, const int32_t *id ) {
    // Predicate for MTreeFindNode; the key is a pointer to the wanted id.
    return ( (const shown_control_t *)control )->definition.id == *id;
}

// What an update carries over: a numbered control's scroll.
struct menu_kept_offset_t {
    // The control's definition id; only ids other than -1 are recorded.
    int32_t id;
    // Scroll offset the control had before the update, given back to the control with the same id
    // after the rebuild.
    int32_t vertical_offset_ref;
};

static int32_t ShownControlMemorizeStateIfNumbered( const MTreeNodeVisit *visit, void *list ) {
    const shown_control_t *control = (const shown_control_t *)visit->data;
    // A control with id -1 cannot be matched in the new tree, so it is skipped.
    if ( control->definition.id == -1 ) {
        return 0;
    }
    const menu_kept_offset_t kept = { control->definition.id, control->vertical_offset_ref };
    // A failed append returns 1, which MenuRebuild turns into a traced failure of the whole
    // update.
    if ( MArrayAppend( (MArray *)list, &kept ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return 0;
}

void MenuNodeClampVerticalOffset( menu_t *menu, MTreeNode *node ) {
    shown_control_t *control = ControlOfNode( node );
    // Offsets are zero or negative; a positive offset is set to 0 at once, before the children are
    // measured.
    if ( control->vertical_offset_ref > 0 ) {
        control->vertical_offset_ref = 0;
        return;
    }
    int32_t content = 0;
    // Content height is the children's heights plus spacing_y between each neighbouring pair,
    // which is n - 1 gaps for n children.
    for ( int32_t i = 0; i < node->nb_children; i++ ) {
        const shown_control_t *child = ControlOfNode( ChildNode( &menu->tree, node, i ) );
        content += child->definition.height_ref;
        if ( i > 0 ) {
            content += control->definition.spacing_y;
        }
    }
    // room is how far the offset may go below 0. Example: height 100 with three children of 40 and
    // spacing 10 gives content 140 and room -40. An offset of -60 becomes -40 and one of -20
    // stays; with content of 90, any offset goes back to 0.
    const int32_t room = control->definition.height_ref - content;
    if ( room >= 0 ) {
        control->vertical_offset_ref = 0;
    } else if ( control->vertical_offset_ref < room ) {
        control->vertical_offset_ref = room;
    }
}

static int32_t MenuRebuild( menu_t *menu, const menu_definition_t *definition, MArray *kept ) {
    // 1. An update for a menu that shows nothing (the player closed it before
    // the server heard) has nothing to keep: it is shown fresh.
    const bool update = definition->is_update && menu->tree.root != NULL;
    // Offsets are saved before the reset and the rebuild below, while the old controls still
    // exist.
    if ( update && MTreeForEach( &menu->tree, ShownControlMemorizeStateIfNumbered, kept ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 2. The references point into the tree about to be rebuilt.
    MenuResetInteractionState( menu );
    // 3. Server definitions are put right on the way in.
    if ( ShownControlTreeFromDefinitions( &menu->tree, &definition->tree ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An empty definition leaves an empty menu: its commands are cleared and there is nothing to
    // lay out.
    if ( menu->tree.root == NULL ) {
        MStringEmpty( &menu->on_open_command );
        MStringEmpty( &menu->on_close_command );
        return SUCCESS;
    }
    // 4. Before the layout, with the heights the new controls hold now.
    for ( int32_t i = 0; update && i < kept->nb_elements; i++ ) {
        // Ids missing from the new tree are dropped. Each restored offset is clamped to the new
        // content, which may be shorter than before.
        const menu_kept_offset_t *pair = &MARRAY_AT( kept, menu_kept_offset_t, i );
        MTreeNode *node = MTreeFindNode( &menu->tree, &pair->id, ShownControlHasId );
        if ( node != NULL ) {
            ControlOfNode( node )->vertical_offset_ref = pair->vertical_offset_ref;
            MenuNodeClampVerticalOffset( menu, node );
        }
    }
    // 5. A fresh build measures again; a container nobody scrolled starts at
    // the top of its content.
    MTreeForEach( &menu->tree, ShownControlResetLayoutState, NULL );
    // 6.
    if ( MStringCopy( &menu->on_open_command, &definition->on_open_command ) != SUCCESS ||
         MStringCopy( &menu->on_close_command, &definition->on_close_command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 7. Children before their container, which is placed once they are sized.
    if ( MTreeForEachLeavesFirst( &menu->tree, MenuStackRender, &menu->tree ) != 0 ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuCopyFromDefinition2( menu_t *menu, const menu_definition_t *definition ) {
    MArray kept;
    MArrayInit( &kept );
    // Holds menu_kept_offset_t pairs; it is filled only for an update.
    MArrayCreate( &kept, (int32_t)sizeof( menu_kept_offset_t ), NULL );
    const int32_t result = MenuRebuild( menu, definition, &kept );
    // 8. On every way out.
    MArrayDestroy( &kept );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuCopyFromDefinition( menu_t *menu, const menu_definition_t *definition ) {
    // -1 marks the menu as not a standard one, so a menu built here fails MenuCopyText's check for
    // the text-entry id unless standard_id is set after this returns.
    menu->standard_id = -1;
    if ( MenuCopyFromDefinition2( menu, definition ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The standard text-entry menu -------------------------------------------------

static int32_t MenuStaticBuild( menu_definition_t *definition ) {
    MenuDefinitionEmpty( definition );
    MStringEmpty( &definition->on_open_command );
    MStringEmpty( &definition->on_close_command );
    MString ok, cancel, ok_command, cancel_command;
    MStringInit( &ok );
    MStringInit( &cancel );
    MStringInit( &ok_command );
    MStringInit( &cancel_command );
    // The four copies are OR-ed so that one test covers them. Each later step runs only while
    // result is still SUCCESS, and the four strings are destroyed on every path.
    int32_t result = MStringCopyChars( &ok, "OK" ) | MStringCopyChars( &cancel, "Cancel" ) |
                     MStringCopyChars( &ok_command, MENU_TEXT_ENTRY_OK_COMMAND ) |
                     MStringCopyChars( &cancel_command, MENU_TEXT_ENTRY_CANCEL_COMMAND );
    if ( result == SUCCESS ) {
        result = SimpleMenuStart( definition, MENU_TEXT_ENTRY_WIDTH, MENU_TEXT_ENTRY_HEIGHT );
    }
    if ( result == SUCCESS ) {
        // The order of these additions fixes the child positions, and MenuSetText and MenuCopyText
        // find the edit at TEXTEDIT_IDX. The edit carries the same command as the OK button.
        result = SimpleMenuAddTextEdit( definition, &ok_command );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddButton( definition, &ok, &ok_command );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddButton( definition, &cancel, &cancel_command );
    }
    if ( result == SUCCESS ) {
        bool ended = false;
        // A stack that does not close leaves ended false, which becomes a failure.
        MenuDefinitionStackEnd( definition, &ended );
        result = ended ? SUCCESS : 1;
    }
    MStringDestroy( &ok );
    MStringDestroy( &cancel );
    MStringDestroy( &ok_command );
    MStringDestroy( &cancel_command );
    return result;
}

int32_t MenuStaticCreate( void ) {
    menu_definition_t *definition = &client.ui_state.text_entry_definition;
    if ( MenuStaticBuild( definition ) != SUCCESS ) {
        // A half-built definition is destroyed and recreated empty, so the shared definition is
        // left empty and usable after a failure.
        menu_definition_tDestroy( definition );
        menu_definition_tInit( definition );
        menu_definition_tCreate( definition );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuSetText( const MString *text ) {
    menu_definition_t *menu_definition = &client.ui_state.text_entry_definition;
    // Requires MenuStaticCreate to have succeeded. The text goes into the definition, not into a
    // shown menu, so it appears in menus built from the definition afterwards.
    M_ASSERT( menu_definition->tree.root );
    const MTreeNode *root_node = menu_definition->tree.root;
    M_ASSERT( TEXTEDIT_IDX < root_node->nb_children );
    control_definition_t *edit =
        (control_definition_t *)MTreeNodeGetDataForChildNode( &menu_definition->tree, root_node, TEXTEDIT_IDX );
    // NULL clears the field.
    if ( text == NULL ) {
        MStringEmpty( &edit->text );
        return SUCCESS;
    }
    if ( MStringCopy( &edit->text, text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuCopyText( const menu_t *menu, MString *target ) {
    // Only for the standard text-entry menu, whose edit is the root's child at TEXTEDIT_IDX; the
    // text is read from the shown control's own definition.
    M_ASSERT( menu->standard_id == MENU_STD_TEXT_ENTRY );
    M_ASSERT( menu->tree.root );
    const MTreeNode *root_node = menu->tree.root;
    M_ASSERT( TEXTEDIT_IDX < root_node->nb_children );
    const shown_control_t *edit =
        (const shown_control_t *)MTreeNodeGetDataForChildNode( &menu->tree, root_node, TEXTEDIT_IDX );
    if ( MStringCopy( target, &edit->definition.text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Actions ----------------------------------------------------------------------

// After every action the keyboard goes on from the focused control, else from
// the selected one.
static void MenuFollowCurrent( menu_t *menu ) {
    // With neither reference set, current_node keeps its node.
    if ( menu->control_focused != NULL ) {
        menu->tree.current_node = MenuNodeOfControl( menu->control_focused );
    } else if ( menu->control_selected != NULL ) {
        menu->tree.current_node = MenuNodeOfControl( menu->control_selected );
    }
}

int32_t MenuAction( menu_t *menu, shown_control_t *control, shown_control_t *parent, int32_t bits ) {
    // The clearing bits are handled before the setting ones, so a call carrying both UNSELECT and
    // SELECT clears first and then sets. The old selection then gets no leave transition, because
    // its reference is already NULL.
    if ( bits & MENU_ACTION_UNSELECT ) {
        menu->control_selected = NULL;
        menu->control_selected_parent = NULL;
    }
    if ( bits & MENU_ACTION_UNFOCUS ) {
        menu->control_focused = NULL;
        menu->control_focused_parent = NULL;
    }
    if ( bits & MENU_ACTION_SELECT ) {
        // The previous selection goes from SELECTED to IDLE before the new one is stored, unless
        // it is the same control; on failure the new control is not stored.
        if ( menu->control_selected != NULL && menu->control_selected != control &&
             ShownControlTransitionDispatchRecursive( menu->control_selected, menu, WIDGET_STATE_SELECTED,
                                                      WIDGET_STATE_IDLE, WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        menu->control_selected = control;
        menu->control_selected_parent = parent;
    }
    if ( bits & MENU_ACTION_FOCUS ) {
        // Leaving focus commits the other control's value and runs its action.
        if ( menu->control_focused != NULL && menu->control_focused != control &&
             ShownControlTransitionDispatchRecursive( menu->control_focused, menu, WIDGET_STATE_FOCUSED,
                                                      WIDGET_STATE_IDLE, WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        menu->control_focused = control;
        menu->control_focused_parent = parent;
    }
    // Runs for every bit combination, including bits of 0.
    MenuFollowCurrent( menu );
    return SUCCESS;
}

// --- Hit tests --------------------------------------------------------------------

static bool ControlIsOpenList( const shown_control_t *control ) {
    // A drop-down list counts as open only while it is in the focused state.
    return control->definition.type == CONTROL_DROPDOWNLIST && control->state == WIDGET_STATE_FOCUSED;
}

// An open list covers its rows instead of its box: one row of 40 per entry,
// the first at the top of the control and the others below it.
static bool ControlContains( const shown_control_t *control, int32_t x, int32_t y, bool open_list_rule ) {
    const control_definition_t *d = &control->definition;
    // In both rules x must lie within [0, width_ref); only the y range changes for an open list.
    if ( x < 0 || x >= d->width_ref ) {
        return false;
    }
    if ( open_list_rule && ControlIsOpenList( control ) ) {
        // The rows run from height_ref - 40 * n up to height_ref. Example: with rows of 40,
        // height_ref 40 and 3 entries give y from -80 to 39, which reaches below the control's own
        // box.
        return y >= d->height_ref - SHOWN_CONTROL_DROPDOWN_ROW_HEIGHT * d->entries.nb_elements && y < d->height_ref;
    }
    return y >= 0 && y < d->height_ref;
}

MTreeNode *MenuNodeCoordPick( menu_t *menu, MTreeNode *node, int16_t x, int16_t y, int16_t *out_x, int16_t *out_y,
                              int32_t mode ) {
    const shown_control_t *c = ControlOfNode( node );
    // Local coordinates: the pointer relative to this control's x_ref and y_ref, taken in the
    // coordinates of its parent's content.
    const int16_t lx = (int16_t)( x - c->definition.x_ref );
    const int16_t ly = (int16_t)( y - c->definition.y_ref );
    const bool hit = ControlContains( c, lx, ly, true );
    if ( hit ) {
        *out_x = lx;
        *out_y = ly;
    }
    const bool scrollable = c->definition.scrollable != 0;
    // In MENU_PICK_OPEN_DROPDOWN mode the children are searched even on a miss, since an open list
    // can hang outside its ancestors' boxes; in the other modes only a hit is searched. In
    // MENU_PICK_SCROLLABLE mode a scrollable hit stops the descent, so the outermost scrollable
    // control under the pointer wins.
    if ( mode == MENU_PICK_OPEN_DROPDOWN || ( hit && !( mode == MENU_PICK_SCROLLABLE && scrollable ) ) ) {
        // Children sit in the content, which vertical_offset_ref shifts; adding the offset turns
        // the pointer into content coordinates.
        const int16_t child_y = (int16_t)( ly + c->vertical_offset_ref );
        // Children are tried in order and the first that returns a node wins, so a match inside a
        // child takes precedence over this control.
        for ( int32_t i = 0; i < node->nb_children; i++ ) {
            MTreeNode *found = MenuNodeCoordPick( menu, ChildNode( &menu->tree, node, i ), lx, child_y, out_x, out_y,
                                                  mode );
            if ( found != NULL ) {
                return found;
            }
        }
    }
    // A child's search that found nothing may have written the outputs.
    if ( hit ) {
        *out_x = lx;
        *out_y = ly;
    }
    // On a miss every mode returns NULL, even though in MENU_PICK_OPEN_DROPDOWN mode the children
    // may already have been searched.
    switch ( mode ) {
        case MENU_PICK_ANY: return hit ? node : NULL;
        case MENU_PICK_SCROLLABLE: return hit && scrollable ? node : NULL;
        case MENU_PICK_OPEN_DROPDOWN: return hit && ControlIsOpenList( c ) ? node : NULL;
        default: M_ASSERT( 0 ); return NULL;
    }
}

MTreeNode *MenuNodeCoordLocate( menu_t *menu, MTreeNode *node, int16_t x, int16_t y, int16_t origin_x,
                                int16_t origin_y, int16_t *out_x, int16_t *out_y, const shown_control_t *target ) {
    const shown_control_t *c = ControlOfNode( node );
    const int16_t lx = (int16_t)( x - c->definition.x_ref );
    const int16_t ly = (int16_t)( y - c->definition.y_ref );
    // Unlike the pick, this needs the pointer inside the box of each ancestor of the target; an
    // open list's rows do not count.
    if ( !ControlContains( c, lx, ly, false ) ) {
        return NULL;
    }
    // origin adds up this control's position in root coordinates, minus its scroll offset, which
    // is where its content starts. Example: with an unscrolled root at 0, a container at y_ref 200
    // scrolled to -30 that holds an unscrolled target at y_ref 50 gives origin_y 0 + 200 + 30 + 50
    // = 280.
    origin_x = (int16_t)( origin_x + c->definition.x_ref );
    origin_y = (int16_t)( origin_y + c->definition.y_ref - c->vertical_offset_ref );
    // Compared by address, so only the very record held in the menu matches.
    if ( c == target ) {
        *out_x = origin_x;
        *out_y = origin_y;
        return node;
    }
    const int16_t child_y = (int16_t)( ly + c->vertical_offset_ref );
    for ( int32_t i = 0; i < node->nb_children; i++ ) {
        MTreeNode *found = MenuNodeCoordLocate( menu, ChildNode( &menu->tree, node, i ), lx, child_y, origin_x,
                                                origin_y, out_x, out_y, target );
        if ( found != NULL ) {
            return found;
        }
    }
    return NULL;
}

// --- Hover ------------------------------------------------------------------------

static int32_t ShownControlOnEnterHover( menu_t *menu, shown_control_t *control, int16_t x, int16_t y,
                                         int32_t *bits ) {
    // Entering is the hover handler run with the hovered flag raised first. Its bits go back to
    // the caller, which applies them through MenuAction.
    control->under_hover = true;
    if ( ShownControlOnHover( menu, control, x, y, bits ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The old control leaves: its handler, then what it asks of the menu.
static int32_t MenuHoverLeave( menu_t *menu ) {
    // Called only with a hovered control. The parent reference is left as it is; the next entry
    // overwrites it.
    shown_control_t *old = menu->control_under_hover;
    int32_t bits = 0;
    if ( ShownControlOnLeaveHover( menu, old, &bits ) != SUCCESS ||
         MenuAction( menu, old, menu->control_under_hover_parent, bits ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Cleared only after the handler and MenuAction succeed; on failure the old control still
    // counts as hovered.
    menu->control_under_hover = NULL;
    return SUCCESS;
}

int32_t MenuUpdateHover( menu_t *menu, int32_t mouse_x, int32_t mouse_y, const screen_ref_t *screen_ref ) {
    // 1 and 2.
    shown_control_t *found = NULL;
    shown_control_t *found_parent = NULL;
    int16_t lx = 0;
    int16_t ly = 0;
    int16_t x_ref = 0;
    int16_t y_ref = 0;
    // A failed pixel conversion, or an empty menu, leaves found NULL, which makes the old control
    // leave below.
    if ( menu->tree.root != NULL && ScreenRefPixelToRef( mouse_x, mouse_y, screen_ref, &x_ref, &y_ref ) == 0 ) {
        // While a drop-down list is focused, only an open list can be picked; every other control
        // is passed over.
        const int32_t mode = menu->control_focused != NULL &&
                                     menu->control_focused->definition.type == CONTROL_DROPDOWNLIST
                                 ? MENU_PICK_OPEN_DROPDOWN
                                 : MENU_PICK_ANY;
        MTreeNode *node = MenuNodeCoordPick( menu, menu->tree.root, x_ref, y_ref, &lx, &ly, mode );
        if ( node != NULL ) {
            found = ControlOfNode( node );
            found_parent = ControlOfNode( node->parent );
        }
    }
    // 3. Leaving comes before entering, so the old control's bits are applied
    // before the new one's.
    shown_control_t *old = menu->control_under_hover;
    // When the same control is still under the pointer it only gets its hover handler, with the
    // new local coordinates; no leave or enter happens.
    if ( old != NULL && old == found ) {
        int32_t bits = 0;
        if ( ShownControlOnHover( menu, old, lx, ly, &bits ) != SUCCESS ||
             MenuAction( menu, old, menu->control_under_hover_parent, bits ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        if ( old != NULL && MenuHoverLeave( menu ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The hovered references are stored only after the enter handler and its bits have
        // succeeded.
        if ( found != NULL ) {
            int32_t bits = 0;
            if ( ShownControlOnEnterHover( menu, found, lx, ly, &bits ) != SUCCESS ) {
                STEP_PUSH( "ShownControlOnEnterHover" );
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( MenuAction( menu, found, found_parent, bits ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            menu->control_under_hover = found;
            menu->control_under_hover_parent = found_parent;
        }
    }
    // 4. A selection stays only while it is under the pointer.
    shown_control_t *selected = menu->control_selected;
    // A selection that is not the hovered control goes from SELECTED to IDLE, and the keyboard
    // moves back to the focused control if there is one.
    if ( selected != NULL && selected != menu->control_under_hover ) {
        shown_control_t *control = selected;
        M_ASSERT( control->state == WIDGET_STATE_SELECTED );
        if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_SELECTED, WIDGET_STATE_IDLE,
                                                      WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            STEP_PUSH( "ShownControlOnLeaveSelected" );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( menu->control_focused != NULL ) {
            menu->tree.current_node = MenuNodeOfControl( menu->control_focused );
        }
        menu->control_selected = NULL;
        menu->control_selected_parent = NULL;
    }
    return SUCCESS;
}

// --- Keyboard stops ---------------------------------------------------------------

static int32_t ShownControlOnLeaveByKeyboard( menu_t *menu, shown_control_t *control ) {
    // Dispatches the transition that matches the control's state and clears the matching
    // reference; an idle control needs nothing.
    switch ( control->state ) {
        case WIDGET_STATE_FOCUSED:
            if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_FOCUSED, WIDGET_STATE_IDLE,
                                                          WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            menu->control_focused = NULL;
            menu->control_focused_parent = NULL;
            break;
        case WIDGET_STATE_SELECTED:
            if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_SELECTED, WIDGET_STATE_IDLE,
                                                          WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            menu->control_selected = NULL;
            menu->control_selected_parent = NULL;
            break;
        case WIDGET_STATE_IDLE: break;
        default: M_ASSERT( 0 ); break;
    }
    return SUCCESS;
}

static int32_t ShownControlOnEnterSelectedByKeyboard( menu_t *menu, shown_control_t *control ) {
    // Only idle, selectable controls may enter the selected state here; MenuTabStop checks
    // selectability before calling.
    M_ASSERT( control->state == WIDGET_STATE_IDLE );
    M_ASSERT( ControlIsSelectable( &control->definition ) );
    if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_IDLE, WIDGET_STATE_SELECTED,
                                                  WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuTabStop( menu_t *menu, bool forward ) {
    MTree *tree = &menu->tree;
    // An empty menu offers nothing to navigate.
    if ( tree->root == NULL ) {
        return SUCCESS;
    }
    // 1.
    if ( tree->current_node != NULL ) {
        // Step 1 leaves the control the keyboard was on. After a focused control leaves,
        // MenuFollowCurrent moves current_node to the selection, if there is one.
        if ( ShownControlOnLeaveByKeyboard( menu, ControlOfNode( tree->current_node ) ) != SUCCESS ) {
            STEP_PUSH( "ShownControlOnLeaveByKeyboard" );
            ERROR_PUSH_TRACE();
            return 1;
        }
        MenuFollowCurrent( menu );
    }
    // 2.
    if ( tree->current_node == NULL ) {
        // With no current node, the walk starts from the root.
        tree->current_node = tree->root;
    }
    MTreeNode *start = tree->current_node;
    // 3. The start is examined last, after a whole cycle.
    const int32_t rs = MTreeNodeRecordSize( tree );
    MTreeNode *node = start;
    // Each pass moves one node in the chosen direction, wrapping around the tree; the loop ends on
    // the first selectable node or, after a full cycle, back at start. Example: with the root and
    // a label not selectable, buttons A and B, and current A, going forward picks B; the next call
    // wraps past the root and the label back to A.
    for ( ;; ) {
        if ( forward ) {
            int32_t depth = 0;
            node = MTreeNodeGetNext( node, rs, &depth, tree->root );
        } else {
            node = MTreeNodeGetPrevious( node, rs, tree->root );
        }
        // current_node moves only when a selectable node is found.
        if ( ControlIsSelectable( &ControlOfNode( node )->definition ) ) {
            tree->current_node = node;
            break;
        }
        if ( node == start ) {
            break;
        }
    }
    // 4. A menu without a selectable, enabled control (labels only) selects
    // nothing.
    shown_control_t *control = ControlOfNode( node );
    if ( !ControlIsSelectable( &control->definition ) ) {
        return SUCCESS;
    }
    // The walk can come back to the selected control itself when the focused
    // one left and nothing else takes the stop: it stays selected.
    if ( !( control == menu->control_selected && control->state == WIDGET_STATE_SELECTED ) &&
         ShownControlOnEnterSelectedByKeyboard( menu, control ) != SUCCESS ) {
        STEP_PUSH( "ShownControlOnEnterSelectedByKeyboard" );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 5.
    if ( MenuAction( menu, control, ParentControl( control ), MENU_ACTION_SELECT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Numbers ----------------------------------------------------------------------

static int32_t ShownControlAdjustNumber( shown_control_t *control, float delta ) {
    const control_definition_t *definition = &control->definition;
    M_ASSERT( definition->type == CONTROL_TEXTEDIT || definition->type == CONTROL_LABEL );
    M_ASSERT( definition->enforce_numeric );
    // A field that does not start with a number counts from 0; "inf" and
    // "nan" read as numbers, but no field of a menu wants them.
    double value = strtod( MStringText( &definition->text ), NULL );
    if ( !std::isfinite( value ) ) {
        value = 0.0;
    }
    // Example: text "7.5" with delta 1 and a range of 0 to 8 gives 8.5, which is clamped to 8;
    // text "abc" reads as 0 and gives 1.
    value += (double)delta;
    if ( definition->has_range ) {
        if ( value > definition->range_max ) {
            value = definition->range_max;
        } else if ( value < definition->range_min ) {
            value = definition->range_min;
        }
    }
    // The value is formatted into the control before the control's action is run.
    if ( ShownControlNumericFormat( control, value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    shown_control_t *widget = control;
    M_ASSERT( widget->definition.enabled );
    if ( ShownControlAction( control ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuAdjustNumber( menu_t *menu, int32_t control_id, float delta, MString *error ) {
    // Looks the control up by definition id; with an empty tree the lookup is skipped and the
    // control counts as not found.
    MTreeNode *node = menu->tree.root != NULL ? MTreeFindNode( &menu->tree, &control_id, ShownControlHasId ) : NULL;
    shown_control_t *control = ControlOfNode( node );
    const char *problem = NULL;
    if ( control == NULL ) {
        problem = "control id '%d' not found";
    } else if ( ( control->definition.type != CONTROL_TEXTEDIT && control->definition.type != CONTROL_LABEL ) ||
                !control->definition.enforce_numeric || !control->definition.enabled ) {
        // A server menu or a script may name any control: only an enabled
        // number field takes a number.
        problem = "control id '%d' is not a number";
    }
    // A bad id is reported only through error, formatted with the id, and the call still returns
    // SUCCESS; with error NULL it is ignored without a word. Only a failed format or a failed
    // adjustment returns 1.
    if ( problem != NULL ) {
        if ( error != NULL && MStringPrintf2( true, error, problem, control_id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( ShownControlAdjustNumber( control, delta ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Drawing ----------------------------------------------------------------------

// The walk's view of one node, as MTreeForEach would hand it over.
static MTreeNodeVisit MenuVisitOf( const menu_t *menu, shown_control_t *control ) {
    // Fills in the visit fields that ShownControlDraw receives, for one control drawn outside a
    // tree walk.
    const MTreeNode *node = MenuNodeOfControl( control );
    MTreeNodeVisit visit;
    visit.data = control;
    visit.parent_data = ControlOfNode( node->parent );
    visit.index_in_parent = 0;
    visit.parent_nb_children = 0;
    visit.depth = 0;
    if ( node->parent != NULL ) {
        const int32_t rs = MTreeNodeRecordSize( &menu->tree );
        // The child's byte offset inside its parent's block of children, divided by the record
        // size, gives its index. The root has no parent and keeps index 0 and a child count of 0.
        visit.index_in_parent = (int32_t)( ( (const uint8_t *)node - node->parent->children ) / rs );
        visit.parent_nb_children = node->parent->nb_children;
    }
    // Depth counts ancestors: 0 for the root, 1 for its children.
    for ( const MTreeNode *up = node->parent; up != NULL; up = up->parent ) {
        visit.depth++;
    }
    return visit;
}

static int32_t MenuDrawDragAndDrop( menu_t *menu, ui_draw_context_t *context ) {
    if ( menu->drag_and_drop_start == NULL ) {
        return SUCCESS;
    }
    // drawing_drag is raised only for this extra pass over the dragged control and its subtree,
    // and lowered again whether or not the pass succeeded.
    context->drawing_drag = 1;
    const int32_t result =
        MTreeNodeForEach( &menu->tree, ShownControlDraw, context, MenuNodeOfControl( menu->drag_and_drop_start ) );
    context->drawing_drag = 0;
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuDraw( menu_t *menu, ui_draw_context_t *context ) {
    if ( menu->tree.root == NULL ) {
        return SUCCESS;
    }
    // drawn_menu is set for the whole draw and cleared again on every path.
    context->drawn_menu = menu;
    // Order: the whole tree, then the focused control again, then the dragged subtree, each later
    // pass drawn after the earlier ones.
    int32_t result = MTreeForEach( &menu->tree, ShownControlDraw, context );
    // The focused control once more, over everything else: an open list
    // covers the controls below it.
    if ( result == SUCCESS && menu->control_focused != NULL ) {
        const MTreeNodeVisit visit = MenuVisitOf( menu, menu->control_focused );
        result = ShownControlDraw( &visit, context );
    }
    if ( result == SUCCESS ) {
        result = MenuDrawDragAndDrop( menu, context );
    }
    context->drawn_menu = NULL;
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Drag and drop ------------------------------------------------------------------

// The control under the pointer now (and its parent), found as the hover
// finds it; the hover itself may be a frame old or held by the keyboard.
static shown_control_t *MenuControlAtPointer( menu_t *menu, shown_control_t **parent ) {
    *parent = NULL;
    int16_t x_ref = 0;
    int16_t y_ref = 0;
    // Reads the client's mouse position and screen reference directly. An empty menu or a failed
    // conversion gives NULL, with *parent already NULL.
    if ( menu->tree.root == NULL ||
         ScreenRefPixelToRef( client.mouse_x, client.mouse_y, &client.screen_ref, &x_ref, &y_ref ) != 0 ) {
        return NULL;
    }
    // Same mode choice as MenuUpdateHover, so a press and a release see what the hover would see.
    const int32_t mode = menu->control_focused != NULL && menu->control_focused->definition.type == CONTROL_DROPDOWNLIST
                             ? MENU_PICK_OPEN_DROPDOWN
                             : MENU_PICK_ANY;
    int16_t lx = 0;
    int16_t ly = 0;
    MTreeNode *node = MenuNodeCoordPick( menu, menu->tree.root, x_ref, y_ref, &lx, &ly, mode );
    if ( node == NULL ) {
        return NULL;
    }
    *parent = ControlOfNode( node->parent );
    return ControlOfNode( node );
}

// The control that holds the keyboard lets go of it: a focused one commits
// its value and runs its action, unless the press is on the menu's Cancel,
// which throws away what was typed (a Cancel that first applied the entry
// would be an OK).
static int32_t MenuKeyboardControlLetGo( menu_t *menu, const shown_control_t *under ) {
    // The focused control is preferred over the selected one; a press on that same control leaves
    // it alone.
    shown_control_t *control = menu->control_focused != NULL ? menu->control_focused : menu->control_selected;
    if ( control == NULL || control == under ) {
        return SUCCESS;
    }
    if ( control->state == WIDGET_STATE_FOCUSED ) {
        // ShownControlDiscardFocus drops the entry. Under any other control, the focused control
        // leaves normally through FOCUSED to IDLE.
        const int32_t left = under != NULL && ShownControlCancelsMenu( under )
                                 ? ShownControlDiscardFocus( control, menu )
                                 : ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_FOCUSED,
                                                                            WIDGET_STATE_IDLE,
                                                                            WIDGET_STATE_FALLTHROUGH_START );
        if ( left != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // current_node then goes back to the selection, if any; the selected branch below does the
        // same with the focus.
        menu->control_focused = NULL;
        menu->control_focused_parent = NULL;
        if ( menu->control_selected != NULL ) {
            menu->tree.current_node = MenuNodeOfControl( menu->control_selected );
        }
    } else if ( control->state == WIDGET_STATE_SELECTED ) {
        if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_SELECTED, WIDGET_STATE_IDLE,
                                                      WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        menu->control_selected = NULL;
        menu->control_selected_parent = NULL;
        if ( menu->control_focused != NULL ) {
            menu->tree.current_node = MenuNodeOfControl( menu->control_focused );
        }
    } else {
        // Reached only when a control held in a reference is idle.
        M_ASSERT( 0 );
    }
    return SUCCESS;
}

static int32_t MenuClick( menu_t *menu, shown_control_t *control, shown_control_t *parent ) {
    int32_t bits = 0;
    // The click handler chooses the bits and MenuAction applies them, as with hover.
    if ( ShownControlOnClick( menu, control, &bits ) != SUCCESS || MenuAction( menu, control, parent, bits ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t RoundHalfAway( int64_t numerator, int64_t denominator ) {
    // Rounds a quotient to the nearest integer, halves away from zero, for a positive denominator.
    // Example: 7/2 gives 4, -7/2 gives -4, 5/4 gives 1 and 6/4 gives 2.
    const int64_t half = denominator / 2;
    return (int32_t)( numerator >= 0 ? ( numerator + half ) / denominator : -( ( -numerator + half ) / denominator ) );
}

int32_t DragAndDropStart( void ) {
    M_ASSERT( UiStateIsMenuOpen( &client.ui_state ) );
    menu_t *menu = &client.ui_state.menu;
    // Preconditions: a menu is open and no drag is in progress.
    M_ASSERT( menu->drag_and_drop_start == NULL );
    shown_control_t *parent = NULL;
    shown_control_t *under = MenuControlAtPointer( menu, &parent );
    // The keyboard holder lets go before anything else, even when the press lands on nothing.
    if ( MenuKeyboardControlLetGo( menu, under ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( under == NULL ) {
        return SUCCESS;
    }
    // A zero drag_target_zone_mask means the control cannot be dragged, so the press is a plain
    // click.
    if ( under->definition.drag_target_zone_mask == 0 ) {
        // One press clicks once however long it is held.
        client.keys[ VK_LBUTTON ] = 0;
        if ( MenuClick( menu, under, parent ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // For a state-fallthrough control, the drag takes the control that
    // MenuGetTopStateFallthroughControl returns, so the distance and drop logic below follow that
    // control.
    shown_control_t *dragged = under->definition.state_fallthrough ? MenuGetTopStateFallthroughControl( under ) : under;
    menu->drag_and_drop_start = dragged;
    // Start position in window pixels; MenuUpdateDragDistanceRef measures from it.
    menu->drag_and_drop_start_x = client.mouse_x;
    menu->drag_and_drop_start_y = client.mouse_y;
    menu->drag_and_drop_distance_max_ref = 0.0f;
    menu->drag_distance_max_relative_ref = 0.0f;
    // Where the pointer holds the control, from its left edge and up from
    // its bottom edge, so that the drawing keeps it under the same spot.
    const screen_ref_t *ref = &client.screen_ref;
    int16_t x_ref = 0;
    int16_t y_ref = 0;
    int16_t origin_x = 0;
    int16_t origin_y = 0;
    int32_t x_compensated = 0;
    int32_t y_compensated = 0;
    // If the conversion fails, or the dragged control is not on the pointer's path, both offsets
    // stay 0.
    if ( ScreenRefPixelToRef( client.mouse_x, client.mouse_y, ref, &x_ref, &y_ref ) == 0 &&
         MenuNodeCoordLocate( menu, menu->tree.root, x_ref, y_ref, 0, 0, &origin_x, &origin_y, dragged ) != NULL ) {
        // Ref units become pixels at used_height / 1080. Example: used_height 720 and origin_x 300
        // give px 200; with mouse_x 250 and offset_x 10, x_compensated is 40.
        const int32_t px = RoundHalfAway( (int64_t)origin_x * ref->used_height, 1080 );
        const int32_t py = RoundHalfAway( (int64_t)origin_y * ref->used_height, 1080 );
        x_compensated = client.mouse_x - px - ref->offset_x;
        // Pixel rows grow downward while the offset is measured up from the bottom, so the pointer
        // row is flipped against height. Example: height 720, py 100, offset_y 0 and mouse_y 600
        // give 720 - 100 - 0 - 600 - 1 = 19.
        y_compensated = ref->height - py - ref->offset_y - client.mouse_y - 1;
    }
    // A pointer at the very edge may round outside the control.
    menu->drag_and_drop_start_x_compensated = x_compensated > 0 ? x_compensated : 0;
    menu->drag_and_drop_start_y_compensated = y_compensated > 0 ? y_compensated : 0;
    return SUCCESS;
}

void MenuUpdateDragDistanceRef( menu_t *menu ) {
    M_ASSERT( menu->drag_and_drop_start_x >= 0 );
    M_ASSERT( menu->drag_and_drop_start_y >= 0 );
    // Distances are taken in window pixels, then scaled to ref units of 1080 per used height.
    // Example: used_height 540 and a move of 6 by 8 pixels give 10 pixels, or 20 ref units.
    const float dx = (float)( client.mouse_x - menu->drag_and_drop_start_x );
    const float dy = (float)( client.mouse_y - menu->drag_and_drop_start_y );
    // A used_height of 0 or less falls back to 1080, a scale of 1, instead of dividing by zero.
    const float used_height = client.screen_ref.used_height > 0 ? (float)client.screen_ref.used_height : 1080.0f;
    const float distance = sqrtf( dx * dx + dy * dy ) * ( 1080.0f / used_height );
    // The maximum only grows, so a pointer that goes out and comes back keeps the farthest
    // distance.
    if ( distance > menu->drag_and_drop_distance_max_ref ) {
        menu->drag_and_drop_distance_max_ref = distance;
    }
    // relative reaches 1 at 20 ref units and is capped there; in the example above it is already
    // 1.
    const float relative = menu->drag_and_drop_distance_max_ref / 20.0f;
    menu->drag_distance_max_relative_ref = relative >= 1.0f ? 1.0f : relative;
}

int32_t ShownControlDragAndDrop( shown_control_t *start, shown_control_t *end ) {
    // Preconditions that DragAndDropEnd checks before calling: a draggable start, a drop zone, and
    // both halves of the command.
    M_ASSERT( start->definition.drag_target_zone_mask != 0 );
    M_ASSERT( end->definition.drop_zone_id != 0 );
    M_ASSERT( !MStringIsEmpty( &start->definition.drag_action ) );
    M_ASSERT( !MStringIsEmpty( &end->definition.drop_action ) );
    MString command;
    MStringInit( &command );
    bool made = false;
    int32_t result =
        ShownControlDragAndDropCommand( &start->definition.drag_action, &end->definition.drop_action, &command, &made );
    // Nothing is dispatched when the two halves make no command. The dispatch is told whether the
    // start control belongs to a server menu, and the command is destroyed on every path.
    if ( result == SUCCESS && made ) {
        result = MenuDispatchCommand( &command, UiControlIsInServerMenu( start ) );
    }
    MStringDestroy( &command );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t DragAndDropEnd( void ) {
    M_ASSERT( UiStateIsMenuOpen( &client.ui_state ) );
    menu_t *menu = &client.ui_state.menu;
    M_ASSERT( menu->drag_and_drop_start );
    shown_control_t *parent = NULL;
    // The drop target is found as the hover finds a control, at the current pointer.
    shown_control_t *target = MenuControlAtPointer( menu, &parent );
    if ( target != NULL ) {
        // A fallthrough target is replaced by its top control and that control's parent, matching
        // how the dragged control was taken at the start.
        if ( target->definition.state_fallthrough ) {
            target = MenuGetTopStateFallthroughControl( target );
            parent = ShownControlParent( target );
            M_ASSERT( parent );
        }
        shown_control_t *dragged = menu->drag_and_drop_start;
        int32_t result = SUCCESS;
        // Releasing over the dragged control itself counts as a click on it.
        if ( target == dragged ) {
            result = MenuClick( menu, target, parent );
        } else if ( ( dragged->definition.drag_target_zone_mask & target->definition.drop_zone_id ) != 0 ) {
            // A zone without its half of the command takes nothing.
            if ( !MStringIsEmpty( &dragged->definition.drag_action ) &&
                 !MStringIsEmpty( &target->definition.drop_action ) ) {
                result = ShownControlDragAndDrop( dragged, target );
            }
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // The drag state is reset after each successful release, including one over no control.
    MenuDragAndDropReset( menu );
    return SUCCESS;
}
