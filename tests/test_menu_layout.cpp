// The layout of a rebuilt menu: sizes of stacks from their children, the
// children moved by the stacks' alignments, default places after the previous
// sibling and of the root. Expected places are worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_shown_control.h"
#include "cs_control_definition.h"
#include "cs_menu_definition.h"
#include "cs_mtree.h"
#include "test_support.h"

namespace {

// A tree of bare definitions, built as the menu builders would: a stack is
// entered when added and left with End.
class TreeBuilder {
  public:
    TreeBuilder() {
        MTreeInit( &tree );
        MTreeCreate( &tree, sizeof( control_definition_t ), &control_definition_t_class_methods );
    }
    ~TreeBuilder() { MTreeDestroy( &tree ); }

    static control_definition_t Definition( int32_t type, int16_t width, int16_t height ) {
        control_definition_t d;
        control_definition_tInit( &d );
        control_definition_tCreate( &d );
        d.type = type;
        d.width_ref = width;
        d.height_ref = height;
        return d;
    }
    // Adds a copy of the definition under the current stack (or as the root)
    // and enters it when it is a stack; the source is destroyed.
    void Add( control_definition_t d, bool enter = false ) {
        ASSERT_EQ( SUCCESS, MTreeInsert( &tree, &d ) );
        control_definition_tDestroy( &d );
        MTreeNode *current = tree.current_node;
        if ( current->nb_children > 0 && enter ) {
            void *data = MTreeNodeGetDataForChildNode( &tree, current, current->nb_children - 1 );
            tree.current_node = (MTreeNode *)( (uint8_t *)data - sizeof( MTreeNode ) );
        }
    }
    void End() {
        bool moved = false;
        MTreeSetCurrentToParent( &tree, &moved );
    }
    // The control reached by child indices from the root.
    control_definition_t *At( std::vector<int32_t> path ) {
        MTreeNode *node = tree.root;
        for ( int32_t index : path ) {
            void *data = MTreeNodeGetDataForChildNode( &tree, node, index );
            node = (MTreeNode *)( (uint8_t *)data - sizeof( MTreeNode ) );
        }
        return (control_definition_t *)MTreeNodeGetData( node );
    }
    MTree tree;
};

struct Box {
    int32_t x, y, w, h;
};
void ExpectBox( const control_definition_t *c, Box b, const char *what ) {
    SCOPED_TRACE( what );
    EXPECT_EQ( b.x, c->x_ref );
    EXPECT_EQ( b.y, c->y_ref );
    EXPECT_EQ( b.w, c->width_ref );
    EXPECT_EQ( b.h, c->height_ref );
}

class MenuLayoutTest : public CoreTest {};

// A padded vertical stack of unset size: the children hang down from 0 (y 0
// and -60), the box is (0, -60)-(500, 58), the stack 560 x 198, dx 30, dy 100.
TEST_F( MenuLayoutTest, PaddedVerticalStackAsRoot ) {
    TreeBuilder b;
    control_definition_t stack = TreeBuilder::Definition( CONTROL_STACK_VERTICAL, -1, -1 );
    stack.padding_left = 30;
    stack.padding_right = 30;
    stack.padding_bottom = 40;
    stack.padding_top = 40;
    stack.spacing_y = 20;
    b.Add( stack );
    b.Add( TreeBuilder::Definition( CONTROL_TEXTEDIT, 500, 58 ) );
    b.Add( TreeBuilder::Definition( CONTROL_LABEL, 500, 40 ) );
    MenuLayout( &b.tree );
    ExpectBox( b.At( {} ), { 40, 818, 560, 198 }, "stack" );
    ExpectBox( b.At( { 0 } ), { 30, 100, 500, 58 }, "first" );
    ExpectBox( b.At( { 1 } ), { 30, 40, 500, 40 }, "second" );
}

// A vertical stack 600 wide with paddings 30 and two children 500 and 400
// wide: by horizontal alignment, with and without the scroll bar's 32 units.
TEST_F( MenuLayoutTest, ColumnAlignment ) {
    struct Case {
        const char *name;
        uint8_t alignment;
        int32_t scrollable;
        int32_t x_wide, x_narrow;
    } cases[] = {
        { "left", 0, 0, 30, 30 },
        { "top counts as left", 2, 0, 30, 30 },
        { "right", 1, 0, 70, 170 },
        { "centre", 3, 0, 50, 100 },
        { "left, scrollable", 0, 1, 30, 30 },
        { "right, scrollable", 1, 1, 38, 138 },
        { "centre, scrollable", 3, 1, 34, 84 },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        TreeBuilder b;
        control_definition_t stack = TreeBuilder::Definition( CONTROL_STACK_VERTICAL, 600, 300 );
        stack.padding_left = 30;
        stack.padding_right = 30;
        stack.horizontal_alignment = c.alignment;
        stack.scrollable = c.scrollable;
        b.Add( stack );
        b.Add( TreeBuilder::Definition( CONTROL_BUTTON, 500, 40 ) );
        b.Add( TreeBuilder::Definition( CONTROL_BUTTON, 400, 40 ) );
        MenuLayout( &b.tree );
        EXPECT_EQ( c.x_wide, b.At( { 0 } )->x_ref );
        EXPECT_EQ( c.x_narrow, b.At( { 1 } )->x_ref );
        // Vertical alignment 0: the children's top on the padded top (300).
        EXPECT_EQ( 260, b.At( { 0 } )->y_ref );
        EXPECT_EQ( 200, b.At( { 1 } )->y_ref );
        ExpectBox( b.At( {} ), { 40, 716, 600, 300 }, "stack keeps its size" );
    }
}

// A row of a 40-high and a 58-high child, spacing 20: each child aligned in
// the row by the vertical alignment.
TEST_F( MenuLayoutTest, RowAlignment ) {
    struct Case {
        const char *name;
        uint8_t alignment;
        int32_t y_low, y_high;
    } cases[] = {
        { "top", 0, 18, 0 },
        { "top again", 2, 18, 0 },
        { "bottom", 1, 0, 0 },
        { "centre", 3, 9, 0 },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        TreeBuilder b;
        control_definition_t stack = TreeBuilder::Definition( CONTROL_STACK_HORIZONTAL, -1, -1 );
        stack.vertical_alignment = c.alignment;
        b.Add( stack );
        b.Add( TreeBuilder::Definition( CONTROL_LABEL, 100, 40 ) );
        b.Add( TreeBuilder::Definition( CONTROL_IMAGE, 100, 58 ) );
        MenuLayout( &b.tree );
        ExpectBox( b.At( {} ), { 40, 958, 220, 58 }, "row" );
        ExpectBox( b.At( { 0 } ), { 0, c.y_low, 100, 40 }, "low child" );
        ExpectBox( b.At( { 1 } ), { 120, c.y_high, 100, 58 }, "high child" );
    }
}

// Sizes and places the layout must leave or make exactly.
TEST_F( MenuLayoutTest, UnsetSetAndFree ) {
    {
        SCOPED_TRACE( "an empty stack is its paddings" );
        TreeBuilder b;
        control_definition_t stack = TreeBuilder::Definition( CONTROL_STACK_VERTICAL, -1, -1 );
        stack.padding_left = 10;
        stack.padding_right = 20;
        stack.padding_bottom = 30;
        stack.padding_top = 40;
        b.Add( stack );
        control_definition_t inner = TreeBuilder::Definition( CONTROL_STACK_HORIZONTAL, -1, -1 );
        inner.padding_left = 1;
        inner.padding_right = 2;
        inner.padding_bottom = 3;
        inner.padding_top = 4;
        b.Add( inner, true );
        b.End();
        b.Add( TreeBuilder::Definition( CONTROL_STACK_FREE, -1, -1 ), true );
        MenuLayout( &b.tree );
        ExpectBox( b.At( { 0 } ), { 10, 50, 3, 7 }, "empty padded stack" );
        // Hangs below the first with the gap 20 (y -20); the box (0, -20)-(3, 7)
        // gives dy 30 + 27 - 7 = 50.
        ExpectBox( b.At( { 1 } ), { 10, 30, 0, 0 }, "empty bare stack" );
        ExpectBox( b.At( {} ), { 40, 919, 33, 97 }, "padded stack around them" );
    }
    {
        SCOPED_TRACE( "a -2 size counts as unset, a -2 place stays" );
        TreeBuilder b;
        control_definition_t stack = TreeBuilder::Definition( CONTROL_STACK_VERTICAL, -2, -7 );
        stack.x_ref = -2;
        b.Add( stack );
        b.Add( TreeBuilder::Definition( CONTROL_LABEL, 100, 40 ) );
        MenuLayout( &b.tree );
        ExpectBox( b.At( {} ), { -2, 976, 100, 40 }, "root" );
    }
    {
        SCOPED_TRACE( "a set root keeps its place" );
        TreeBuilder b;
        control_definition_t stack = TreeBuilder::Definition( CONTROL_STACK_VERTICAL, 300, 200 );
        stack.x_ref = 7;
        stack.y_ref = 9;
        b.Add( stack );
        MenuLayout( &b.tree );
        ExpectBox( b.At( {} ), { 7, 9, 300, 200 }, "root" );
    }
    {
        SCOPED_TRACE( "a set x is moved by dx but given no default" );
        TreeBuilder b;
        control_definition_t stack = TreeBuilder::Definition( CONTROL_STACK_VERTICAL, -1, -1 );
        stack.padding_left = 30;
        b.Add( stack );
        control_definition_t set = TreeBuilder::Definition( CONTROL_LABEL, 100, 40 );
        set.x_ref = 5;
        b.Add( set );
        b.Add( TreeBuilder::Definition( CONTROL_LABEL, 100, 40 ) );
        MenuLayout( &b.tree );
        // Box (0, -60)-(105, 40): dx 30, dy 60.
        ExpectBox( b.At( { 0 } ), { 35, 60, 100, 40 }, "set x" );
        ExpectBox( b.At( { 1 } ), { 30, 0, 100, 40 }, "unset x" );
        ExpectBox( b.At( {} ), { 40, 916, 135, 100 }, "stack" );
    }
    {
        SCOPED_TRACE( "a free stack lines up from 0 and moves nothing" );
        TreeBuilder b;
        control_definition_t stack = TreeBuilder::Definition( CONTROL_STACK_FREE, -1, -1 );
        stack.horizontal_alignment = 3;
        stack.vertical_alignment = 3;
        stack.padding_left = 10;
        stack.padding_bottom = 10;
        b.Add( stack );
        b.Add( TreeBuilder::Definition( CONTROL_LABEL, 100, 40 ) );
        b.Add( TreeBuilder::Definition( CONTROL_IMAGE, 50, 58 ) );
        MenuLayout( &b.tree );
        ExpectBox( b.At( { 0 } ), { 0, 0, 100, 40 }, "first" );
        ExpectBox( b.At( { 1 } ), { 100, 0, 50, 58 }, "second" );
        ExpectBox( b.At( {} ), { 40, 948, 160, 68 }, "stack" );
    }
}

// Server menus are peer input: what no stack should carry still lays out.
TEST_F( MenuLayoutTest, PeerDefinitionsLayOutWithoutStopping ) {
    {
        SCOPED_TRACE( "controls under a label are placed as in a free stack" );
        TreeBuilder b;
        b.Add( TreeBuilder::Definition( CONTROL_LABEL, 200, 40 ) );
        b.Add( TreeBuilder::Definition( CONTROL_LABEL, 100, 40 ) );
        b.Add( TreeBuilder::Definition( CONTROL_LABEL, 60, 40 ) );
        MenuLayout( &b.tree );
        ExpectBox( b.At( {} ), { 40, 976, 200, 40 }, "label" );
        ExpectBox( b.At( { 0 } ), { 0, 0, 100, 40 }, "first" );
        ExpectBox( b.At( { 1 } ), { 100, 0, 60, 40 }, "second" );
    }
    {
        SCOPED_TRACE( "alignments above 3 count as 0" );
        TreeBuilder b;
        control_definition_t stack = TreeBuilder::Definition( CONTROL_STACK_VERTICAL, 600, 300 );
        stack.padding_left = 30;
        stack.horizontal_alignment = 200;
        stack.vertical_alignment = 4;
        b.Add( stack );
        b.Add( TreeBuilder::Definition( CONTROL_BUTTON, 500, 40 ) );
        MenuLayout( &b.tree );
        ExpectBox( b.At( { 0 } ), { 30, 260, 500, 40 }, "child" );
    }
}

// The simple menu of a text-entry prompt: the builders' sizes, kinds and
// colours, then the layout of the whole menu (paddings 30, 30, 40, 40 around
// the 500 x 40 label and the 450 x 58 edit, the gap 20 between them).
TEST_F( MenuLayoutTest, SimpleMenuWithLabelAndTextEdit ) {
    menu_definition_t menu;
    menu_definition_tInit( &menu );
    ASSERT_EQ( SUCCESS, menu_definition_tCreate( &menu ) );
    ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &menu, CONTROL_STACK_VERTICAL, -1, -1, 0 ) );
    bool success = false;
    MenuCurrentContainerSetPadding( &menu, &success, 30, 30, 40, 40 );
    ASSERT_TRUE( success );
    MString text, action;
    MStringInit( &text );
    MStringInit( &action );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &text, "Name of the world" ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &action, "! world_name( value );" ) );
    ASSERT_EQ( SUCCESS, SimpleMenuAddLabel( &menu, &text ) );
    ASSERT_EQ( SUCCESS, SimpleMenuAddTextEdit( &menu, &action ) );
    MStringDestroy( &text );
    MStringDestroy( &action );

    MTree *tree = &menu.tree;
    ASSERT_EQ( 2, tree->root->nb_children );
    const control_definition_t *label = (const control_definition_t *)MTreeNodeGetDataForChildNode( tree, tree->root, 0 );
    const control_definition_t *edit = (const control_definition_t *)MTreeNodeGetDataForChildNode( tree, tree->root, 1 );
    EXPECT_EQ( CONTROL_LABEL, label->type );
    EXPECT_EQ( std::string( "Name of the world" ), MStringText( &label->text ) );
    EXPECT_EQ( 0, label->action.len );
    EXPECT_EQ( 0, label->selectable );
    EXPECT_EQ( CONTROL_TEXTEDIT, edit->type );
    EXPECT_EQ( 0, edit->text.len );
    EXPECT_EQ( std::string( "! world_name( value );" ), MStringText( &edit->action ) );
    EXPECT_NE( 0, edit->selectable );
    for ( const control_definition_t *c : { label, edit } ) {
        EXPECT_EQ( 0, c->horizontal_alignment );
        EXPECT_EQ( 0, c->vertical_alignment );
        EXPECT_EQ( 0.25f, c->color[ 0 ] );
        EXPECT_EQ( 0.25f, c->color[ 1 ] );
        EXPECT_EQ( 0.25f, c->color[ 2 ] );
        EXPECT_EQ( -1, c->image_resource_id );
        EXPECT_EQ( 0, c->scrollable );
    }

    MenuLayout( tree );
    // Box (0, -78)-(500, 40): the stack 560 x 198, dx 30, dy 40 + 118 - 40.
    ExpectBox( label, { 30, 118, 500, 40 }, "label" );
    ExpectBox( edit, { 30, 40, 450, 58 }, "edit" );
    ExpectBox( (const control_definition_t *)MTreeNodeGetData( tree->root ), { 40, 818, 560, 198 }, "menu" );
    menu_definition_tDestroy( &menu );
}

}  // namespace
