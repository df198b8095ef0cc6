// Menu definitions and the builders: what each builder adds and where, the
// spinner and icon rows, the checks script callers run first, the serialized
// form, refused input, dumps, copies and sizes, and the fatal misuses.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_marray.h"
#include "cs_menu_definition.h"
#include "cs_mstring.h"
#include "cs_mtree.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// Empty fixture, so each test below runs with CoreTest's setup and teardown without adding
// anything of its own.
class MenuDefinitionTest : public CoreTest {};

// Owns one menu for a test's scope: construction runs Init and then Create, and the destructor
// runs Destroy. A failing ASSERT that leaves a test early still releases the tree and its strings.
struct Menu {
    menu_definition_t m;
    Menu()
    {
        // Init comes before Create here, the same order the heads-up test at the end uses on a
        // bare menu_definition_t.
        menu_definition_tInit( &m );
        menu_definition_tCreate( &m );
    }
    ~Menu() { menu_definition_tDestroy( &m ); }
};

// Owns one control the same way Menu owns a menu. Tests use it as the template the builders read,
// and as the expected value compared field by field with control_definition_tIsEqual.
struct Control {
    control_definition_t c;
    Control()
    {
        control_definition_tInit( &c );
        control_definition_tCreate( &c );
    }
    // Delegates to the default constructor first, so the control is created with its defaults
    // before only its kind is overwritten.
    explicit Control( int32_t type ) : Control() { c.type = type; }
    ~Control() { control_definition_tDestroy( &c ); }
};

// One node form: is current, child count, then the control's own form.
void PutNode( std::vector<uint8_t> &out, int32_t is_current, int32_t nb_children, const control_definition_t *control )
{
    // The is-current flag and the child count go before the control's own bytes. The forged trees
    // further down use this order to mark the current node and to set the shape of the tree.
    PutInt32( out, is_current );
    PutInt32( out, nb_children );
    ByteArray data;
    // An ASSERT in a void helper ends only this helper. The calling test keeps running with
    // whatever bytes were written so far.
    ASSERT_EQ( SUCCESS, control_definition_tSerialize( control, &data.array ) );
    std::vector<uint8_t> b = data.Bytes();
    out.insert( out.end(), b.begin(), b.end() );
}

void PutTreeHeader( std::vector<uint8_t> &out, int32_t has_root )
{
    // The tree header is the per-node data size and then a flag saying whether a root follows. The
    // forged cases feed other values for both fields.
    PutInt32( out, (int32_t)sizeof( control_definition_t ) );
    PutInt32( out, has_root );
}

void PutMenuTail( std::vector<uint8_t> &out, uint8_t is_update, int32_t next_auto_id, const char *open,
                  const char *close )
{
    // The menu tail is one byte for is_update, a 32-bit next automatic id, and then the open and
    // close commands as strings, in that order.
    out.push_back( is_update );
    PutInt32( out, next_auto_id );
    PutString( out, open );
    PutString( out, close );
}

control_definition_t *Current( Menu &menu )
{
    // Gives the current node's payload as a control. Tests call it only once a stack exists.
    return (control_definition_t *)MTreeGetDataForCurrentNode( &menu.m.tree );
}

const control_definition_t *ChildOf( const MTree *tree, const MTreeNode *node, int32_t index )
{
    return (const control_definition_t *)MTreeNodeGetDataForChildNode( tree, node, index );
}

MTreeNode *ChildNode( const MTree *tree, const MTreeNode *node, int32_t index )
{
    // Children sit in one block of records, each MTreeNodeRecordSize bytes long, so child i starts
    // i record sizes past node->children. The size_t casts keep the product out of int32
    // arithmetic.
    return (MTreeNode *)( node->children + (size_t)index * (size_t)MTreeNodeRecordSize( tree ) );
}

std::string Text( const MString *string )
{
    return MStringText( string );
}

void SetText( MString *string, const char *text )
{
    // The ASSERT stops only this helper. A caller that depends on the text having been set carries
    // on regardless.
    ASSERT_EQ( SUCCESS, MStringCopyChars( string, text ) );
}

// A root vertical stack of the given width, current.
void StartRoot( Menu &menu, int16_t width )
{
    // Height 800 and horizontal alignment 0 are fixed here, so tests that use this helper vary
    // only the root's width.
    ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &menu.m, CONTROL_STACK_VERTICAL, width, 800, 0 ) );
}

int32_t RoundTrip( const menu_definition_t *source, Menu &read, bool *valid )
{
    ByteArray bytes;
    // Serializes the source, then reads it back into read starting at cursor 0. valid is set true
    // before the read, so a false value can only come from the reader.
    EXPECT_EQ( SUCCESS, menu_definition_tSerialize( source, &bytes.array ) );
    int32_t cursor = 0;
    *valid = true;
    EXPECT_EQ( SUCCESS, menu_definition_tDeserialize( &read.m, &bytes.array, &cursor, valid ) );
    // The reader must consume exactly the serialized bytes: the cursor has to end at the array's
    // element count, no earlier and no later.
    EXPECT_EQ( bytes.array.nb_elements, cursor );
    return cursor;
}

// --- Creation and the empty menu -------------------------------------------------------------

TEST_F( MenuDefinitionTest, CreatedMenuIsEmptyWithAutoIdsFrom1000 )
{
    Menu menu;
    // A fresh menu has no root, so neither a current container nor a last control exists.
    // Automatic ids start at 1000, and each tree node carries one control_definition_t.
    EXPECT_TRUE( MenuDefinitionIsEmpty( &menu.m ) );
    EXPECT_EQ( 0, menu.m.is_update );
    EXPECT_EQ( 1000, menu.m.next_auto_id );
    EXPECT_EQ( (int32_t)sizeof( control_definition_t ), menu.m.tree.data_size );
    EXPECT_FALSE( MenuCurrentContainerExists( &menu.m ) );
    EXPECT_FALSE( MenuLastControlExists( &menu.m ) );
    // With the menu as its only argument, this call yields the current stack's last control, or
    // the stack itself when it has no children. With no stack at all it yields NULL.
    EXPECT_EQ( NULL, MTreeNodeGetDataForChildNode( &menu.m ) );
}

TEST_F( MenuDefinitionTest, EmptyMenuSerializesToItsHeaderAndTail )
{
    Menu menu;
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, menu_definition_tSerialize( &menu.m, &bytes.array ) );
    std::vector<uint8_t> expected;
    PutTreeHeader( expected, 0 );
    PutMenuTail( expected, 0, 1000, "", "" );
    // The 21 bytes are the 8-byte tree header, 1 byte for is_update, 4 for the next id, and 4 for
    // each of the two empty commands. Each empty command is written as a zero length with no
    // characters after it.
    EXPECT_EQ( 21u, expected.size() );
    EXPECT_EQ( expected, bytes.Bytes() );
}

TEST_F( MenuDefinitionTest, DumpOfTheEmptyMenu )
{
    Menu menu;
    SetText( &menu.m.on_open_command, "open it" );
    // Capture collects whatever the dump writes to the FILE. The expected text below must match it
    // byte for byte, including the tail fields that follow one another with no line break.
    std::string dump = Capture( [ & ]( FILE *file ) { menu_definition_tDump( &menu.m, 2, file ); } );
    char expected[ 400 ];
    // The data size is formatted from sizeof, so the expectation follows the struct's layout on
    // any build.
    snprintf( expected, sizeof( expected ),
              "tree:       Tree - data size %d - null - current node not present\n"
              "is_update: next_auto_id: on_open_command:       open iton_close_command:       ",
              (int)sizeof( control_definition_t ) );
    EXPECT_EQ( expected, dump );
}

TEST_F( MenuDefinitionTest, AddingToAnEmptyMenu )
{
    struct Case {
        const char *name;
        int32_t type;
        bool added;
    };
    const Case cases[] = {
        { "a label cannot start a menu", CONTROL_LABEL, false },
        { "a line cannot start a menu", CONTROL_LINE, false },
        { "a vertical stack becomes the root", CONTROL_STACK_VERTICAL, true },
        { "a free stack becomes the root", CONTROL_STACK_FREE, true },
    };
    for ( const Case &test : cases ) {
        Menu menu;
        Control control_template;
        // success starts as the opposite of the expected outcome, so each case proves that the
        // call actually wrote it.
        bool success = !test.added;
        // The call returns SUCCESS even when it refuses the item; a refusal shows only through
        // success. A label or a line on an empty menu is refused, and a stack kind becomes the
        // root.
        ASSERT_EQ( SUCCESS, MenuDefinitionAddItem( &menu.m, &control_template.c, test.type, -1, 100, 50, 0, 0,
                                                   menu_control_color, &success, false ) );
        EXPECT_EQ( test.added, success ) << test.name;
        // A refused widget leaves the menu empty. An accepted stack is both the root and the
        // current node, with the requested kind.
        EXPECT_EQ( !test.added, MenuDefinitionIsEmpty( &menu.m ) ) << test.name;
        if ( test.added ) {
            EXPECT_EQ( menu.m.tree.root, menu.m.tree.current_node ) << test.name;
            EXPECT_EQ( test.type, Current( menu )->type ) << test.name;
        }
    }
}

// --- Stacks ---------------------------------------------------------------------------------

TEST_F( MenuDefinitionTest, NestedStacksBecomeCurrentAndEndReturnsToTheParent )
{
    Menu menu;
    StartRoot( menu, 600 );
    // The horizontal stack becomes a child of the root and the new current node. Its vertical
    // alignment stays 0, its colour is menu_control_color, and it is not selectable.
    ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &menu.m, CONTROL_STACK_HORIZONTAL, 300, 40, 3 ) );
    control_definition_t *inner = Current( menu );
    EXPECT_EQ( CONTROL_STACK_HORIZONTAL, inner->type );
    EXPECT_EQ( 300, inner->width_ref );
    EXPECT_EQ( 40, inner->height_ref );
    EXPECT_EQ( 3, inner->horizontal_alignment );
    EXPECT_EQ( 0, inner->vertical_alignment );
    EXPECT_EQ( menu_control_color[ 0 ], inner->color[ 0 ] );
    EXPECT_EQ( 0, inner->selectable );
    EXPECT_NE( menu.m.tree.root, menu.m.tree.current_node );

    bool success = false;
    // Ending a stack moves the current node back to its parent; here that is the root.
    MenuDefinitionStackEnd( &menu.m, &success );
    EXPECT_TRUE( success );
    EXPECT_EQ( menu.m.tree.root, menu.m.tree.current_node );
    // On the root it stays.
    MenuDefinitionStackEnd( &menu.m, &success );
    EXPECT_TRUE( success );
    EXPECT_EQ( menu.m.tree.root, menu.m.tree.current_node );
}

TEST_F( MenuDefinitionTest, StackEndOnAnEmptyMenuClearsSuccess )
{
    Menu menu;
    bool success = true;
    // With no root there is nothing to end, so success is cleared rather than set.
    MenuDefinitionStackEnd( &menu.m, &success );
    EXPECT_FALSE( success );
}

TEST_F( MenuDefinitionTest, ScrollableStack )
{
    Menu menu;
    StartRoot( menu, 600 );
    // A scrollable stack is a vertical stack with scrollable set to 1. For width 500 the test
    // expects ControlGetInnerWidth to give 468.
    ASSERT_EQ( SUCCESS, MenuDefinitionStackStartScrollable( &menu.m, 500, 300, 0 ) );
    EXPECT_EQ( CONTROL_STACK_VERTICAL, Current( menu )->type );
    EXPECT_EQ( 1, Current( menu )->scrollable );
    EXPECT_EQ( 500 - 32, ControlGetInnerWidth( Current( menu ) ) );
}

TEST_F( MenuDefinitionTest, SimpleMenuStartGrowsByItsPaddings )
{
    Menu menu;
    // SimpleMenuStart adds its paddings to the requested size: 600 + 30 + 30 = 660 wide and 400 +
    // 40 + 40 = 480 high, so the content area stays 600 x 400. The root also gets the menu
    // background image and horizontal alignment 3.
    ASSERT_EQ( SUCCESS, SimpleMenuStart( &menu.m, 600, 400 ) );
    const control_definition_t *root = Current( menu );
    EXPECT_EQ( menu.m.tree.root, menu.m.tree.current_node );
    EXPECT_EQ( CONTROL_STACK_VERTICAL, root->type );
    EXPECT_EQ( 660, root->width_ref );
    EXPECT_EQ( 480, root->height_ref );
    EXPECT_EQ( MENU_BACKGROUND_RESOURCE_ID, root->image_resource_id );
    EXPECT_EQ( 30, root->padding_left );
    EXPECT_EQ( 30, root->padding_right );
    EXPECT_EQ( 40, root->padding_top );
    EXPECT_EQ( 40, root->padding_bottom );
    EXPECT_EQ( 3, root->horizontal_alignment );
}

TEST_F( MenuDefinitionTest, ContainerPaddingKeepsTheContentSize )
{
    struct Case {
        const char *name;
        int16_t width;
        int16_t height;
        int16_t expected_width;
        int16_t expected_height;
    };
    // Paddings go from 10, 10, 5, 5 to 20, 30, 0, 0.
    const Case cases[] = {
        { "set sizes grow and shrink with the change", 200, 100, 250, 100 },
        { "unset sizes stay unset", -1, -1, -1, -1 },
    };
    for ( const Case &test : cases ) {
        Menu menu;
        // A free stack started on an empty menu becomes the root, so the padding setters below act
        // on it.
        ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &menu.m, CONTROL_STACK_FREE, test.width, test.height, 0 ) );
        bool success = false;
        // The first call keeps the 200 x 100 content, growing the stack to 220 x 110 with paddings
        // 10 and 10 across and 5 and 5 down.
        MenuCurrentContainerSetPadding( &menu.m, &success, 10, 10, 5, 5 );
        ASSERT_TRUE( success );
        // The second call keeps the content size again: 220 - (10 + 10) + (20 + 30) = 250 wide and
        // 110 - (5 + 5) + 0 = 100 high. Sizes of -1 count as unset and are not adjusted.
        MenuCurrentContainerSetPadding( &menu.m, &success, 20, 30, 0, 0 );
        EXPECT_EQ( test.expected_width, Current( menu )->width_ref ) << test.name;
        EXPECT_EQ( test.expected_height, Current( menu )->height_ref ) << test.name;
        EXPECT_EQ( 30, Current( menu )->padding_right ) << test.name;
    }
}

TEST_F( MenuDefinitionTest, ContainerSettersOnAnEmptyMenuClearSuccess )
{
    Menu menu;
    bool success = true;
    // With no stack, each container setter clears success and leaves the menu empty.
    // FindAndValidateCurrentContainer also returns NULL in this state.
    MenuCurrentContainerSetSpacing( &menu.m, &success, 1, 2 );
    EXPECT_FALSE( success );
    success = true;
    MenuCurrentContainerSetPadding( &menu.m, &success, 1, 2, 3, 4 );
    EXPECT_FALSE( success );
    success = true;
    EXPECT_EQ( NULL, MenuDefinitionFindAndValidateCurrentContainer( &menu.m, &success ) );
    EXPECT_FALSE( success );
    EXPECT_TRUE( MenuDefinitionIsEmpty( &menu.m ) );
}

TEST_F( MenuDefinitionTest, ContainerSettersChangeTheCurrentStack )
{
    Menu menu;
    StartRoot( menu, 600 );
    bool success = false;
    MenuCurrentContainerSetSpacing( &menu.m, &success, 4, 6 );
    EXPECT_TRUE( success );
    // SetId and SetBackground act on the current stack, here the root, and not on its last child.
    MenuCurrentControlSetId( &menu.m, 77 );
    MenuCurrentControlSetBackground( &menu.m, 9 );
    // The action and drag command land on the root, and 3 becomes its drag target zone mask. The
    // third command is passed as NULL and is not checked here.
    ASSERT_EQ( SUCCESS, MenuCurrentContainerSetCommands( &menu.m, MSTRING_LITERAL( "act" ), MSTRING_LITERAL( "drag" ),
                                                         NULL, 3, 0 ) );
    const control_definition_t *root = Current( menu );
    EXPECT_EQ( 4, root->spacing_x );
    EXPECT_EQ( 6, root->spacing_y );
    EXPECT_EQ( 77, root->id );
    EXPECT_EQ( 9, root->image_resource_id );
    EXPECT_EQ( "act", Text( &root->action ) );
    EXPECT_EQ( "drag", Text( &root->drag_action ) );
    EXPECT_EQ( 3, root->drag_target_zone_mask );
}

// --- Widgets ---------------------------------------------------------------------------------

TEST_F( MenuDefinitionTest, AddItemTakesOnlyTheNamedTemplateFields )
{
    Menu menu;
    StartRoot( menu, 600 );
    // The checkbox kind in the template is replaced by the kind passed to MenuDefinitionAddItem.
    Control control_template( CONTROL_CHECKBOX );
    SetText( &control_template.c.text, "caption" );
    SetText( &control_template.c.action, "! act();" );
    SetText( &control_template.c.drag_action, "! drag();" );
    SetText( &control_template.c.drop_action, "! drop();" );
    control_template.c.x_ref = 11;
    control_template.c.y_ref = 12;
    control_template.c.enabled = 0;
    control_template.c.drop_zone_id = 2;
    control_template.c.drag_target_zone_mask = 6;
    control_template.c.style = 5;
    // Not taken:
    control_template.c.id = 99;
    control_template.c.spacing_x = 1;
    control_template.c.padding_left = 3;
    control_template.c.selected_entry = 4;
    control_template.c.enforce_numeric = 1;
    control_template.c.vertical_alignment = 2;

    const float color[ 3 ] = { 0.5f, 0.75f, 1.0f };
    bool success = false;
    // The image id, size, both alignments and the colour come from the arguments, not from the
    // template. With the final argument true, the expected control has scrollable set.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddItem( &menu.m, &control_template.c, CONTROL_IMAGE, 33, 120, 60, 1, 2, color,
                                               &success, true ) );
    EXPECT_TRUE( success );
    const control_definition_t *added = MTreeNodeGetDataForChildNode( &menu.m );
    Control expected( CONTROL_IMAGE );
    SetText( &expected.c.text, "caption" );
    SetText( &expected.c.action, "! act();" );
    SetText( &expected.c.drag_action, "! drag();" );
    SetText( &expected.c.drop_action, "! drop();" );
    expected.c.x_ref = 11;
    expected.c.y_ref = 12;
    expected.c.enabled = 0;
    expected.c.drop_zone_id = 2;
    expected.c.drag_target_zone_mask = 6;
    expected.c.style = 5;
    expected.c.image_resource_id = 33;
    expected.c.width_ref = 120;
    expected.c.height_ref = 60;
    expected.c.horizontal_alignment = 1;
    expected.c.vertical_alignment = 2;
    expected.c.color[ 0 ] = 0.5f;
    expected.c.color[ 1 ] = 0.75f;
    expected.c.color[ 2 ] = 1.0f;
    // selectable is 1 because the template carries a non-empty action.
    expected.c.scrollable = 1;
    expected.c.selectable = 1;
    // Every field is compared, so a template field copied beyond those listed above, such as the
    // id or the paddings, would fail here.
    EXPECT_TRUE( control_definition_tIsEqual( &expected.c, added ) );
    // The current container did not change.
    EXPECT_EQ( menu.m.tree.root, menu.m.tree.current_node );
}

TEST_F( MenuDefinitionTest, SelectableComesFromTheActionOrTheTextEditKind )
{
    struct Case {
        const char *name;
        int32_t type;
        const char *action;
        int32_t selectable;
    };
    const Case cases[] = {
        { "button without an action", CONTROL_BUTTON, "", 0 },
        { "button with an action", CONTROL_BUTTON, "! go();", 1 },
        { "text edit without an action", CONTROL_TEXTEDIT, "", 1 },
        { "label without an action", CONTROL_LABEL, "", 0 },
    };
    for ( const Case &test : cases ) {
        Menu menu;
        StartRoot( menu, 600 );
        Control control_template;
        // An empty string leaves the action empty, which the selectable rule below depends on.
        SetText( &control_template.c.action, test.action );
        bool success = false;
        ASSERT_EQ( SUCCESS, MenuDefinitionAddItem( &menu.m, &control_template.c, test.type, -1, 100, 40, 0, 0,
                                                   menu_button_color, &success, false ) );
        // A button is selectable only with an action, a text edit always is, and a label without
        // an action never is.
        EXPECT_EQ( test.selectable, MTreeNodeGetDataForChildNode( &menu.m )->selectable ) << test.name;
    }
}

TEST_F( MenuDefinitionTest, WidgetDefaults )
{
    struct Case {
        const char *name;
        int32_t type;
        int16_t width;
        int16_t height;
        int16_t expected_width;
        int16_t expected_height;
        const float *color;
    };
    // The container is 500 wide.
    const Case cases[] = {
        { "label takes the container width and 40 high", CONTROL_LABEL, 0, 0, 500, 40, menu_control_color },
        { "line is 2 high", CONTROL_LINE, -5, -5, 500, 2, menu_control_color },
        { "image is 40 wide", CONTROL_IMAGE, 0, 0, 40, 40, menu_control_color },
        { "image button is 40 wide", CONTROL_IMAGEBUTTON, 0, 10, 40, 10, menu_control_color },
        { "alternative image button is 40 wide", CONTROL_IMAGEBUTTON_ALT, 0, 0, 40, 40, menu_control_color },
        { "button is white", CONTROL_BUTTON, 120, 30, 120, 30, menu_button_color },
        { "check box keeps given sizes", CONTROL_CHECKBOX, 1, 1, 1, 1, menu_control_color },
    };
    for ( const Case &test : cases ) {
        Menu menu;
        StartRoot( menu, 500 );
        Control control_template;
        // The template's vertical alignment of 3 is expected to be dropped; every case checks for
        // 0.
        control_template.c.vertical_alignment = 3;
        bool success = false;
        // The arguments are the kind, image id 8, the template, horizontal alignment 2, and the
        // size. A width of 0 gives the 500-wide container's width for a label and a line, and 40
        // for the image kinds. A line is 2 high even when -5 is given. Other kinds keep the given
        // size. A button gets menu_button_color; the rest get menu_control_color.
        ASSERT_EQ( SUCCESS, MenuDefinitionAddItemDragDropSimpleProtected( &menu.m, test.type, 8, &control_template.c,
                                                                          2, test.width, test.height, &success ) );
        EXPECT_TRUE( success ) << test.name;
        const control_definition_t *added = MTreeNodeGetDataForChildNode( &menu.m );
        EXPECT_EQ( test.type, added->type ) << test.name;
        EXPECT_EQ( test.expected_width, added->width_ref ) << test.name;
        EXPECT_EQ( test.expected_height, added->height_ref ) << test.name;
        EXPECT_EQ( 0, memcmp( test.color, added->color, sizeof( added->color ) ) ) << test.name;
        EXPECT_EQ( 8, added->image_resource_id ) << test.name;
        EXPECT_EQ( 2, added->horizontal_alignment ) << test.name;
        EXPECT_EQ( 0, added->vertical_alignment ) << test.name;
        EXPECT_EQ( 0, added->scrollable ) << test.name;
    }
}

TEST_F( MenuDefinitionTest, ProtectedWidgetWithoutAStackClearsSuccess )
{
    Menu menu;
    Control control_template;
    bool success = true;
    // This variant reports a missing stack through success and returns SUCCESS. The non-protected
    // MenuDefinitionAddItemDragDropSimple aborts in the same case, as the death test shows.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddItemDragDropSimpleProtected( &menu.m, CONTROL_LABEL, -1, &control_template.c,
                                                                      0, 100, 40, &success ) );
    EXPECT_FALSE( success );
    EXPECT_TRUE( MenuDefinitionIsEmpty( &menu.m ) );
}

TEST_F( MenuDefinitionTest, NamedWidgetBuilders )
{
    Menu menu;
    StartRoot( menu, 500 );
    Control control_template;
    control_template.c.horizontal_alignment = 3;
    SetText( &control_template.c.text, "hello" );

    // A line spans the 500-wide container and is 2 high.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddLine( &menu.m ) );
    const control_definition_t *line = MTreeNodeGetDataForChildNode( &menu.m );
    EXPECT_EQ( CONTROL_LINE, line->type );
    EXPECT_EQ( 500, line->width_ref );
    EXPECT_EQ( 2, line->height_ref );

    // A label takes the given size, and the template's alignment and text.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddLabel( &menu.m, &control_template.c, 200, 30 ) );
    const control_definition_t *label = MTreeNodeGetDataForChildNode( &menu.m );
    EXPECT_EQ( CONTROL_LABEL, label->type );
    EXPECT_EQ( 200, label->width_ref );
    EXPECT_EQ( 30, label->height_ref );
    EXPECT_EQ( 3, label->horizontal_alignment );
    EXPECT_EQ( "hello", Text( &label->text ) );

    // A button takes the given width, a height of 58, and a first colour channel of 1.0.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddButton( &menu.m, &control_template.c, 150 ) );
    const control_definition_t *button = MTreeNodeGetDataForChildNode( &menu.m );
    EXPECT_EQ( CONTROL_BUTTON, button->type );
    EXPECT_EQ( 150, button->width_ref );
    EXPECT_EQ( 58, button->height_ref );
    EXPECT_EQ( 1.0f, button->color[ 0 ] );

    // A text edit given 0 x 0 takes the container width of 500 and a height of 40, and is
    // selectable without an action.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddTextEdit( &menu.m, &control_template.c, 0, 0 ) );
    const control_definition_t *edit = MTreeNodeGetDataForChildNode( &menu.m );
    EXPECT_EQ( CONTROL_TEXTEDIT, edit->type );
    EXPECT_EQ( 500, edit->width_ref );
    EXPECT_EQ( 40, edit->height_ref );
    EXPECT_EQ( 1, edit->selectable );

    MString entry;
    MStringInit( &entry );
    for ( const char *text : { "north", "south" } ) {
        ASSERT_EQ( SUCCESS, MStringCopyChars( &entry, text ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &control_template.c.entries, &entry ) );
    }
    MStringDestroy( &entry );
    // selected_entry 1 picks the second entry, south; both entries appended to the template reach
    // the list.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddDropdownList( &menu.m, &control_template.c, 250, 1 ) );
    const control_definition_t *list = MTreeNodeGetDataForChildNode( &menu.m );
    EXPECT_EQ( CONTROL_DROPDOWNLIST, list->type );
    EXPECT_EQ( 250, list->width_ref );
    EXPECT_EQ( 40, list->height_ref );
    EXPECT_EQ( 1, list->selected_entry );
    ASSERT_EQ( 2, MArraySize( &list->entries ) );
    EXPECT_EQ( "south", Text( &MARRAY_AT( &list->entries, MString, 1 ) ) );

    // All five widgets were appended to the root, which stayed current throughout.
    EXPECT_EQ( 5, menu.m.tree.root->nb_children );
}

TEST_F( MenuDefinitionTest, SimpleBuilders )
{
    Menu menu;
    ASSERT_EQ( SUCCESS, SimpleMenuStart( &menu.m, 600, 400 ) );
    // The label is 300 wide and 40 high by default, with menu_control_color, whose first channel
    // is 0.25.
    ASSERT_EQ( SUCCESS, SimpleMenuAddLabelWidth( &menu.m, MSTRING_LITERAL( "Title" ), 300 ) );
    ASSERT_EQ( SUCCESS, SimpleMenuAddButton( &menu.m, MSTRING_LITERAL( "Quit" ), MSTRING_LITERAL( "quit" ) ) );
    // The two boolean flags differ between these calls. The first call's button is expected 40
    // high and disabled, the second's 58 high and enabled; both keep their given widths, and the
    // first also gets style 7.
    ASSERT_EQ( SUCCESS, SimpleMenuAddButtonWidth( &menu.m, MSTRING_LITERAL( "Small" ), MSTRING_LITERAL( "s" ), 120, 7,
                                                  true, false ) );
    ASSERT_EQ( SUCCESS, SimpleMenuAddButtonWidth( &menu.m, MSTRING_LITERAL( "Big" ), MSTRING_LITERAL( "b" ), 130, 0,
                                                  false, true ) );
    Control control_template;
    SetText( &control_template.c.text, "Centred" );
    control_template.c.x_ref = 5;
    // The centred button takes its text and x_ref from the template. Its action is empty, so it is
    // not selectable.
    ASSERT_EQ( SUCCESS, SimpleMenuAddButtonCentered( &menu.m, &control_template.c ) );

    const MTree *tree = &menu.m.tree;
    ASSERT_EQ( 5, tree->root->nb_children );
    const struct {
        int32_t type;
        const char *text;
        const char *action;
        int16_t width;
        int16_t height;
        int32_t style;
        uint8_t enabled;
        float red;
        int32_t selectable;
    } expected[] = {
        { CONTROL_LABEL, "Title", "", 300, 40, 0, 1, 0.25f, 0 },
        { CONTROL_BUTTON, "Quit", "quit", 500, 58, 0, 1, 1.0f, 1 },
        { CONTROL_BUTTON, "Small", "s", 120, 40, 7, 0, 1.0f, 1 },
        { CONTROL_BUTTON, "Big", "b", 130, 58, 0, 1, 1.0f, 1 },
        { CONTROL_BUTTON, "Centred", "", 500, 58, 0, 1, 1.0f, 0 },
    };
    for ( int32_t i = 0; i < 5; i++ ) {
        const control_definition_t *c = ChildOf( tree, tree->root, i );
        EXPECT_EQ( expected[ i ].type, c->type ) << i;
        EXPECT_EQ( expected[ i ].text, Text( &c->text ) ) << i;
        EXPECT_EQ( expected[ i ].action, Text( &c->action ) ) << i;
        EXPECT_EQ( expected[ i ].width, c->width_ref ) << i;
        EXPECT_EQ( expected[ i ].height, c->height_ref ) << i;
        EXPECT_EQ( expected[ i ].style, c->style ) << i;
        EXPECT_EQ( expected[ i ].enabled, c->enabled ) << i;
        EXPECT_EQ( expected[ i ].red, c->color[ 0 ] ) << i;
        EXPECT_EQ( expected[ i ].selectable, c->selectable ) << i;
        // Every simple builder sets horizontal alignment 3 and vertical alignment 0, whatever the
        // template held.
        EXPECT_EQ( 3, c->horizontal_alignment ) << i;
        EXPECT_EQ( 0, c->vertical_alignment ) << i;
    }
    // The centred button keeps the template's position.
    EXPECT_EQ( 5, ChildOf( tree, tree->root, 4 )->x_ref );
}

// --- Rows ------------------------------------------------------------------------------------

TEST_F( MenuDefinitionTest, SpinnerRowButtonsAndCommands )
{
    Menu menu;
    StartRoot( menu, 600 );
    Control control_template;
    SetText( &control_template.c.text, "5" );
    control_template.c.enabled = 0;
    // The fields are filled in order: step 1.0, two decimals, and a range from -50 to 50. The text
    // edit's nb_decimals, range_min and range_max assertions read these values back.
    number_format_t format = { 1.0f, 2, -50.0, 50.0 };
    ASSERT_EQ( SUCCESS, MenuDefinitionAddSpinnerCombo( &menu.m, &control_template.c, 400, &format ) );

    // The combo takes one automatic id, 1000, for its text edit, so the next one is 1001.
    EXPECT_EQ( 1001, menu.m.next_auto_id );
    // The combo opens a row stack, fills it and ends it, so the root is current again afterwards.
    EXPECT_EQ( menu.m.tree.root, menu.m.tree.current_node );
    Control fresh;
    // The combo resets the template to a freshly created control. Callers must refill it before
    // the next builder call.
    EXPECT_TRUE( control_definition_tIsEqual( &fresh.c, &control_template.c ) ) << "template reset";

    const MTree *tree = &menu.m.tree;
    ASSERT_EQ( 1, tree->root->nb_children );
    const MTreeNode *row_node = ChildNode( tree, tree->root, 0 );
    const control_definition_t *row = ChildOf( tree, tree->root, 0 );
    EXPECT_EQ( CONTROL_STACK_HORIZONTAL, row->type );
    EXPECT_EQ( 400, row->width_ref );
    // The row is a horizontal stack of the given width, 40 high, with no spacing.
    EXPECT_EQ( 40, row->height_ref );
    EXPECT_EQ( 0, row->spacing_x );
    EXPECT_EQ( 0, row->spacing_y );
    ASSERT_EQ( 5, row_node->nb_children );

    // The outer buttons move the value by ten steps and the inner ones by one. The four 42-wide
    // buttons leave 400 - 4 * 42 = 232 for the text edit. Each action names the text edit's id.
    const struct {
        int32_t type;
        const char *text;
        const char *action;
        int16_t width;
        int32_t style;
    } expected[] = {
        { CONTROL_BUTTON, "<", "! menu_adjust_number( 1000, -10.000000 );", 42, 2 },
        { CONTROL_BUTTON, "-", "! menu_adjust_number( 1000, -1.000000 );", 42, 3 },
        { CONTROL_TEXTEDIT, "5", "", 400 - 168, 0 },
        { CONTROL_BUTTON, "+", "! menu_adjust_number( 1000, 1.000000 );", 42, 3 },
        { CONTROL_BUTTON, ">", "! menu_adjust_number( 1000, 10.000000 );", 42, 1 },
    };
    for ( int32_t i = 0; i < 5; i++ ) {
        const control_definition_t *c = ChildOf( tree, row_node, i );
        EXPECT_EQ( expected[ i ].type, c->type ) << i;
        EXPECT_EQ( expected[ i ].text, Text( &c->text ) ) << i;
        EXPECT_EQ( expected[ i ].action, Text( &c->action ) ) << i;
        EXPECT_EQ( expected[ i ].width, c->width_ref ) << i;
        EXPECT_EQ( 40, c->height_ref ) << i;
        EXPECT_EQ( expected[ i ].style, c->style ) << i;
        // The template's enabled state, 0 here, is copied onto the row's five controls.
        EXPECT_EQ( 0, c->enabled ) << i << " the template's enabled state reaches every control";
    }
    const control_definition_t *edit = ChildOf( tree, row_node, 2 );
    EXPECT_EQ( 1000, edit->id );
    // The text edit enforces numbers, with the format's decimals and its range turned on.
    EXPECT_EQ( 1, edit->enforce_numeric );
    EXPECT_EQ( 2, edit->nb_decimals );
    EXPECT_EQ( 1, edit->has_range );
    EXPECT_EQ( -50.0, edit->range_min );
    EXPECT_EQ( 50.0, edit->range_max );
    EXPECT_EQ( 1, edit->selectable );
}

TEST_F( MenuDefinitionTest, SpinnerStepsPrintWithSixDecimals )
{
    struct Case {
        const char *name;
        float step;
        const char *first;
        const char *last;
    };
    const Case cases[] = {
        { "quarter step", 0.25f, "! menu_adjust_number( 1000, -2.500000 );", "! menu_adjust_number( 1000, 2.500000 );" },
        { "large step", 1000.0f, "! menu_adjust_number( 1000, -10000.000000 );",
          "! menu_adjust_number( 1000, 10000.000000 );" },
    };
    for ( const Case &test : cases ) {
        Menu menu;
        StartRoot( menu, 600 );
        Control control_template;
        // The outer actions use ten times the step: 0.25 * 10 = 2.5 and 1000 * 10 = 10000, each
        // printed with six decimals.
        number_format_t format = { test.step, 0, 0.0, 1.0 };
        ASSERT_EQ( SUCCESS, MenuDefinitionAddSpinnerCombo( &menu.m, &control_template.c, 300, &format ) );
        const MTreeNode *row_node = ChildNode( &menu.m.tree, menu.m.tree.root, 0 );
        EXPECT_EQ( test.first, Text( &ChildOf( &menu.m.tree, row_node, 0 )->action ) ) << test.name;
        EXPECT_EQ( test.last, Text( &ChildOf( &menu.m.tree, row_node, 4 )->action ) ) << test.name;
    }
}

TEST_F( MenuDefinitionTest, SecondSpinnerTakesTheNextId )
{
    Menu menu;
    StartRoot( menu, 600 );
    Control control_template;
    number_format_t format = { 1.0f, 0, 0.0, 10.0 };
    ASSERT_EQ( SUCCESS, MenuDefinitionAddSpinnerCombo( &menu.m, &control_template.c, 300, &format ) );
    // The second call reuses the template that the first call reset, and its row takes the next
    // automatic id.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddSpinnerCombo( &menu.m, &control_template.c, 300, &format ) );
    const MTreeNode *second = ChildNode( &menu.m.tree, menu.m.tree.root, 1 );
    EXPECT_EQ( 1001, ChildOf( &menu.m.tree, second, 2 )->id );
    // The second row's text edit is 1001, and its "+" action names that id with a step of 1.
    EXPECT_EQ( "! menu_adjust_number( 1001, 1.000000 );", Text( &ChildOf( &menu.m.tree, second, 3 )->action ) );
    EXPECT_EQ( 1002, menu.m.next_auto_id );
}

TEST_F( MenuDefinitionTest, IconLabelRows )
{
    struct Case {
        const char *name;
        bool big;
        bool distribute;
        bool style_flag;
        bool selectable;
        int16_t row_height;
        int16_t spacing_x;
        int16_t icon_size;
        int16_t label_width;
    };
    // The container is 500 wide with paddings 10 and 10: inner width 480.
    const Case cases[] = {
        { "big row with style, distributed", true, true, true, true, 58, 2, 58, 420 },
        { "small row, fall-through", false, false, false, false, 40, 20, 40, 402 },
    };
    for ( const Case &test : cases ) {
        Menu menu;
        StartRoot( menu, 500 );
        bool success = false;
        // The padding setter grows the root so its content stays 500 wide; the next line undoes
        // that growth.
        MenuCurrentContainerSetPadding( &menu.m, &success, 10, 10, 0, 0 );
        // The root grew to 520 to keep its content 500 wide; set it back.
        Current( menu )->width_ref = 500;
        Control control_template;
        SetText( &control_template.c.text, "Sword" );
        SetText( &control_template.c.action, "! pick();" );
        SetText( &control_template.c.drag_action, "! drag();" );
        control_template.c.drag_target_zone_mask = 4;
        control_template.c.horizontal_alignment = 1;
        // The arguments after the template are icon image 66, then selectable, big, distribute and
        // the style flag. The combo leaves the root current.
        ASSERT_EQ( SUCCESS, MenuDefinitionAddIconLabelCombo2( &menu.m, &control_template.c, 66, test.selectable,
                                                              test.big, test.distribute, test.style_flag ) );
        EXPECT_EQ( menu.m.tree.root, menu.m.tree.current_node ) << test.name;
        const MTree *tree = &menu.m.tree;
        const MTreeNode *row_node = ChildNode( tree, tree->root, 0 );
        const control_definition_t *row = ChildOf( tree, tree->root, 0 );
        EXPECT_EQ( CONTROL_STACK_HORIZONTAL, row->type ) << test.name;
        // The row takes the container's inner width: 500 minus paddings of 10 and 10 gives 480.
        EXPECT_EQ( 480, row->width_ref ) << test.name;
        // A big row is 58 high with spacing 2; a small one is 40 high with spacing 20.
        EXPECT_EQ( test.row_height, row->height_ref ) << test.name;
        EXPECT_EQ( test.spacing_x, row->spacing_x ) << test.name;
        EXPECT_EQ( 0, row->spacing_y ) << test.name;
        EXPECT_EQ( test.selectable ? 1 : 0, row->selectable ) << test.name;
        EXPECT_EQ( test.distribute ? 1 : 0, row->state_distribute ) << test.name;
        // Distribute sets state_distribute on the row; otherwise the row falls through instead.
        EXPECT_EQ( test.distribute ? 0 : 1, row->state_fallthrough ) << test.name;
        // The style flag gives style 128 on the row, the icon and the label alike.
        EXPECT_EQ( test.style_flag ? 128 : 0, row->style ) << test.name;
        // The template's action, drag action and drag mask go to the row itself, not to its
        // children.
        EXPECT_EQ( "! pick();", Text( &row->action ) ) << test.name;
        EXPECT_EQ( "! drag();", Text( &row->drag_action ) ) << test.name;
        EXPECT_EQ( 4, row->drag_target_zone_mask ) << test.name;
        ASSERT_EQ( 2, row_node->nb_children ) << test.name;

        const control_definition_t *icon = ChildOf( tree, row_node, 0 );
        EXPECT_EQ( CONTROL_IMAGEBUTTON, icon->type ) << test.name;
        EXPECT_EQ( 66, icon->image_resource_id ) << test.name;
        EXPECT_EQ( test.icon_size, icon->width_ref ) << test.name;
        EXPECT_EQ( test.icon_size, icon->height_ref ) << test.name;
        // A big row's icon is 58 square with a left padding of 9; a small row's icon is 40 square
        // with none.
        EXPECT_EQ( test.big ? 9 : 0, icon->padding_left ) << test.name;
        EXPECT_EQ( 1, icon->horizontal_alignment ) << test.name;
        EXPECT_EQ( 0.25f, icon->color[ 0 ] ) << test.name;
        EXPECT_EQ( test.selectable ? 1 : 0, icon->selectable ) << test.name;
        EXPECT_EQ( 1, icon->state_fallthrough ) << test.name;
        EXPECT_EQ( test.style_flag ? 128 : 0, icon->style ) << test.name;
        // The icon keeps the template's horizontal alignment of 1 and menu_control_color, falls
        // through, and has no action of its own.
        EXPECT_TRUE( MStringIsEmpty( &icon->action ) ) << test.name;

        const control_definition_t *label = ChildOf( tree, row_node, 1 );
        EXPECT_EQ( CONTROL_LABEL, label->type ) << test.name;
        EXPECT_EQ( "Sword", Text( &label->text ) ) << test.name;
        EXPECT_EQ( test.label_width, label->width_ref ) << test.name;
        // The label carries the template text and matches the row's height. The width for each
        // case is listed in the table.
        EXPECT_EQ( test.row_height, label->height_ref ) << test.name;
        EXPECT_EQ( test.selectable ? 1 : 0, label->selectable ) << test.name;
        EXPECT_EQ( 1, label->state_fallthrough ) << test.name;
        EXPECT_EQ( test.style_flag ? 128 : 0, label->style ) << test.name;
    }
}

TEST_F( MenuDefinitionTest, IconLabelComboDistributes )
{
    Menu menu;
    StartRoot( menu, 500 );
    Control control_template;
    // Called with 3, true, false and false, this builder yields a distributed row that does not
    // fall through.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddIconLabelCombo( &menu.m, &control_template.c, 3, true, false, false ) );
    const control_definition_t *row = ChildOf( &menu.m.tree, menu.m.tree.root, 0 );
    EXPECT_EQ( 1, row->state_distribute );
    EXPECT_EQ( 0, row->state_fallthrough );
}

// --- Last control ------------------------------------------------------------------------------

TEST_F( MenuDefinitionTest, LastControlIsTheLastChildOrTheStackItself )
{
    Menu menu;
    StartRoot( menu, 500 );
    // Before any child exists, the last control is the current stack itself.
    EXPECT_EQ( Current( menu ), MTreeNodeGetDataForChildNode( &menu.m ) );
    ASSERT_EQ( SUCCESS, MenuDefinitionAddLine( &menu.m ) );
    ASSERT_EQ( SUCCESS, SimpleMenuAddButton( &menu.m, MSTRING_LITERAL( "b" ), MSTRING_LITERAL( "c" ) ) );
    // Once children exist, the last control is the most recently appended one, here the button.
    EXPECT_EQ( CONTROL_BUTTON, MTreeNodeGetDataForChildNode( &menu.m )->type );
}

TEST_F( MenuDefinitionTest, LastControlSetters )
{
    Menu menu;
    StartRoot( menu, 500 );
    ASSERT_EQ( SUCCESS, SimpleMenuAddButton( &menu.m, MSTRING_LITERAL( "b" ), MSTRING_LITERAL( "" ) ) );
    // Each of these setters acts on the last child, the button, and not on the current container.
    MenuLastControlSetSelectable( &menu.m, 1 );
    MenuLastControlSetStateFallthrough( &menu.m );
    MenuLastControlSetStateDistribute( &menu.m );
    MenuLastControlSetId( &menu.m, 4321 );
    MString error;
    MStringInit( &error );
    // SetStyle returns SUCCESS and leaves error empty when a control is present.
    ASSERT_EQ( SUCCESS, MenuLastControlSetStyle( &menu.m, 9, &error ) );
    EXPECT_TRUE( MStringIsEmpty( &error ) );
    MStringDestroy( &error );
    MenuLastControlSetPadding( &menu.m, 1, 2, 3, 4 );
    const control_definition_t *last = MTreeNodeGetDataForChildNode( &menu.m );
    EXPECT_EQ( 1, last->selectable );
    EXPECT_EQ( 1, last->state_fallthrough );
    EXPECT_EQ( 1, last->state_distribute );
    EXPECT_EQ( 4321, last->id );
    EXPECT_EQ( 9, last->style );
    // Padding 1, 2, 3, 4 grows the 500 x 58 button to keep its content: 500 + 1 + 2 = 503 and 58 +
    // 3 + 4 = 65.
    EXPECT_EQ( 503, last->width_ref );
    EXPECT_EQ( 65, last->height_ref );
    // The container was not touched.
    EXPECT_EQ( -1, Current( menu )->id );
}

TEST_F( MenuDefinitionTest, LastControlSize )
{
    struct Case {
        const char *name;
        int16_t width;
        int16_t height;
        int16_t expected_width;
        int16_t expected_height;
    };
    const Case cases[] = {
        { "width 0 changes only the height", 0, 50, 500, 50 },
        { "negative height is ignored", 120, -3, 120, 58 },
        { "both", 7, 8, 7, 8 },
    };
    for ( const Case &test : cases ) {
        Menu menu;
        StartRoot( menu, 500 );
        ASSERT_EQ( SUCCESS, SimpleMenuAddButton( &menu.m, MSTRING_LITERAL( "b" ), MSTRING_LITERAL( "" ) ) );
        bool success = false;
        // A width of 0 keeps the width, and a negative height keeps the height. Only a positive
        // value replaces the current one.
        MenuLastControlSetSize( &menu.m, test.width, test.height, &success );
        EXPECT_TRUE( success ) << test.name;
        EXPECT_EQ( test.expected_width, MTreeNodeGetDataForChildNode( &menu.m )->width_ref ) << test.name;
        EXPECT_EQ( test.expected_height, MTreeNodeGetDataForChildNode( &menu.m )->height_ref ) << test.name;
    }
}

TEST_F( MenuDefinitionTest, LastControlSettersOnAnEmptyMenuReport )
{
    Menu menu;
    bool success = true;
    // With no stack, SetSize clears success.
    MenuLastControlSetSize( &menu.m, 10, 10, &success );
    EXPECT_FALSE( success );
    MString error;
    MStringInit( &error );
    // SetStyle still returns SUCCESS here and writes its message into error instead of aborting.
    ASSERT_EQ( SUCCESS, MenuLastControlSetStyle( &menu.m, 3, &error ) );
    EXPECT_EQ( "you must first add a stack to the current menu", Text( &error ) );
    MStringDestroy( &error );
    EXPECT_TRUE( MenuDefinitionIsEmpty( &menu.m ) );
}

// --- Checks for script callers ---------------------------------------------------------------

TEST_F( MenuDefinitionTest, ChecksBeforeBuilding )
{
    Menu empty;
    Menu built;
    StartRoot( built, 500 );
    Control plain;
    Control drag_without_command;
    // A drag mask with no drag command, and below a drop zone with no drop command, are what
    // MenuCanAddItem must refuse.
    drag_without_command.c.drag_target_zone_mask = 1;
    Control drop_without_command;
    drop_without_command.c.drop_zone_id = 1;
    Control drag_and_drop;
    drag_and_drop.c.drag_target_zone_mask = -1;
    drag_and_drop.c.drop_zone_id = 1;
    SetText( &drag_and_drop.c.drag_action, "d" );
    SetText( &drag_and_drop.c.drop_action, "p" );

    struct Case {
        const char *name;
        bool result;
        bool expected;
    };
    // Each check runs while this array is built, in the listed order, so all of them see
    // next_auto_id before it is changed below. A label on an empty menu passes, because the
    // builder then only clears success. Kind 12 is refused. Stack kinds 1 to 3 pass and 0 and 4
    // fail.
    const Case cases[] = {
        { "stack may start an empty menu", MenuCanAddItem( &empty.m, &plain.c, CONTROL_STACK_VERTICAL ), true },
        { "widget on an empty menu only clears success", MenuCanAddItem( &empty.m, &plain.c, CONTROL_LABEL ), true },
        { "unknown kind", MenuCanAddItem( &built.m, &plain.c, 12 ), false },
        { "drag bits without command", MenuCanAddItem( &built.m, &drag_without_command.c, CONTROL_LABEL ), false },
        { "drop zone without command", MenuCanAddItem( &built.m, &drop_without_command.c, CONTROL_LABEL ), false },
        { "drag and drop with commands", MenuCanAddItem( &built.m, &drag_and_drop.c, CONTROL_LABEL ), true },
        { "widget check refuses a stack kind", MenuCanAddWidget( &built.m, &plain.c, CONTROL_STACK_FREE ), false },
        { "widget check accepts a widget", MenuCanAddWidget( &built.m, &plain.c, CONTROL_IMAGE ), true },
        { "widget check on an empty menu", MenuCanAddWidget( &empty.m, &plain.c, CONTROL_IMAGE ), true },
        { "widget check refuses bad drag", MenuCanAddWidget( &built.m, &drag_without_command.c, CONTROL_IMAGE ),
          false },
        { "stack kind 0", MenuCanStartStack( &built.m, 0 ), false },
        { "stack kind 4", MenuCanStartStack( &built.m, 4 ), false },
        { "stack kind 3", MenuCanStartStack( &built.m, 3 ), true },
        { "stack on an empty menu", MenuCanStartStack( &empty.m, 1 ), true },
        { "container in an empty menu", MenuCurrentContainerExists( &empty.m ), false },
        { "container in a built menu", MenuCurrentContainerExists( &built.m ), true },
        { "last control in an empty menu", MenuLastControlExists( &empty.m ), false },
        { "last control in a built menu", MenuLastControlExists( &built.m ), true },
        { "auto ids available", MenuAutoIdIsAvailable( &built.m ), true },
    };
    for ( const Case &test : cases ) {
        EXPECT_EQ( test.expected, test.result ) << test.name;
    }
    // INT32_MAX marks the automatic ids as used up.
    built.m.next_auto_id = INT32_MAX;
    EXPECT_FALSE( MenuAutoIdIsAvailable( &built.m ) );
}

TEST_F( MenuDefinitionTest, AutoIdsCountUp )
{
    Menu menu;
    // MenuGetAutoId returns the current value, then advances it by one.
    EXPECT_EQ( 1000, MenuGetAutoId( &menu.m ) );
    EXPECT_EQ( 1001, MenuGetAutoId( &menu.m ) );
    EXPECT_EQ( 1002, menu.m.next_auto_id );
}

TEST_F( MenuDefinitionTest, EmptyingResetsTreeFlagAndIds )
{
    Menu menu;
    StartRoot( menu, 500 );
    ASSERT_EQ( SUCCESS, MenuDefinitionAddLine( &menu.m ) );
    menu.m.is_update = 1;
    MenuGetAutoId( &menu.m );
    SetText( &menu.m.on_close_command, "bye" );
    // Emptying drops the tree and its current node, clears is_update and resets ids to 1000. The
    // close command is kept.
    MenuDefinitionEmpty( &menu.m );
    EXPECT_TRUE( MenuDefinitionIsEmpty( &menu.m ) );
    EXPECT_EQ( NULL, menu.m.tree.current_node );
    EXPECT_EQ( 0, menu.m.is_update );
    EXPECT_EQ( 1000, menu.m.next_auto_id );
    EXPECT_EQ( "bye", Text( &menu.m.on_close_command ) );
}

// --- Serialized form -----------------------------------------------------------------------------

// Root stack (current) holding a label.
void BuildSmallMenu( Menu &menu )
{
    // The root stays current. The label is 200 wide and, by default, 40 high with alignment 3.
    StartRoot( menu, 300 );
    ASSERT_EQ( SUCCESS, SimpleMenuAddLabelWidth( &menu.m, MSTRING_LITERAL( "Hi" ), 200 ) );
    menu.m.is_update = 1;
    SetText( &menu.m.on_open_command, "opened" );
}

TEST_F( MenuDefinitionTest, SmallMenuSerializesNodeByNode )
{
    Menu menu;
    BuildSmallMenu( menu );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, menu_definition_tSerialize( &menu.m, &bytes.array ) );

    std::vector<uint8_t> expected;
    // Nodes are written depth first: first the root, current with one child, then the label,
    // neither current nor holding children.
    PutTreeHeader( expected, 1 );
    PutNode( expected, 1, 1, (const control_definition_t *)MTreeNodeGetData( menu.m.tree.root ) );
    Control label( CONTROL_LABEL );
    SetText( &label.c.text, "Hi" );
    label.c.width_ref = 200;
    label.c.height_ref = 40;
    label.c.horizontal_alignment = 3;
    PutNode( expected, 0, 0, &label.c );
    // The tail carries is_update 1, the untouched id 1000, and the open command.
    PutMenuTail( expected, 1, 1000, "opened", "" );
    EXPECT_EQ( expected, bytes.Bytes() );

    // The root's form is the default one but for kind, size and colour.
    Control root( CONTROL_STACK_VERTICAL );
    root.c.width_ref = 300;
    root.c.height_ref = 800;
    EXPECT_TRUE( control_definition_tIsEqual( &root.c, (const control_definition_t *)MTreeNodeGetData( menu.m.tree.root ) ) );
}

TEST_F( MenuDefinitionTest, BuiltMenusRoundTrip )
{
    struct Case {
        const char *name;
        std::function<void( Menu & )> build;
    };
    const Case cases[] = {
        { "empty menu", []( Menu & ) {} },
        { "small menu", BuildSmallMenu },
        { "spinner and icon rows, inner stack left current", []( Menu &menu ) {
              // This build leaves a free stack current inside the root, so the round trip must
              // restore a current node that is not the root.
              ASSERT_EQ( SUCCESS, SimpleMenuStart( &menu.m, 600, 400 ) );
              Control control_template;
              number_format_t format = { 0.5f, 1, -3.0, 3.0 };
              ASSERT_EQ( SUCCESS, MenuDefinitionAddSpinnerCombo( &menu.m, &control_template.c, 400, &format ) );
              SetText( &control_template.c.text, "icon" );
              ASSERT_EQ( SUCCESS, MenuDefinitionAddIconLabelCombo( &menu.m, &control_template.c, 5, true, true, true ) );
              ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &menu.m, CONTROL_STACK_FREE, 100, 100, 0 ) );
              SetText( &menu.m.on_close_command, "closed" );
          } },
    };
    for ( const Case &test : cases ) {
        Menu source;
        test.build( source );
        Menu read;
        bool valid = false;
        RoundTrip( &source.m, read, &valid );
        EXPECT_TRUE( valid ) << test.name;
        // The comparison covers the tree and the tail. The next check covers the current position.
        EXPECT_TRUE( menu_definition_tIsEqual( &source.m, &read.m ) ) << test.name;
        // The current container survives: building continues where it stopped.
        EXPECT_EQ( source.m.tree.current_node == NULL, read.m.tree.current_node == NULL ) << test.name;
        if ( read.m.tree.current_node != NULL ) {
            EXPECT_TRUE( control_definition_tIsEqual( Current( source ), Current( read ) ) ) << test.name;
        }
    }
}

TEST_F( MenuDefinitionTest, EveryTruncationIsRefusedAndLeavesTheMenuEmpty )
{
    Menu source;
    BuildSmallMenu( source );
    ByteArray whole;
    ASSERT_EQ( SUCCESS, menu_definition_tSerialize( &source.m, &whole.array ) );
    std::vector<uint8_t> bytes = whole.Bytes();
    // Every prefix shorter than the whole, including the empty one, must be refused.
    for ( size_t length = 0; length < bytes.size(); length++ ) {
        ByteArray cut( std::vector<uint8_t>( bytes.begin(), bytes.begin() + length ) );
        Menu read;
        int32_t cursor = 0;
        bool valid = true;
        // Deserializing still returns SUCCESS. It reports through valid and leaves read empty.
        ASSERT_EQ( SUCCESS, menu_definition_tDeserialize( &read.m, &cut.array, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << length;
        EXPECT_TRUE( MenuDefinitionIsEmpty( &read.m ) ) << "cut at " << length;
    }
}

TEST_F( MenuDefinitionTest, ForgedMenusAreRefused )
{
    Control stack( CONTROL_STACK_VERTICAL );
    Control label( CONTROL_LABEL );
    struct Case {
        const char *name;
        std::function<void( std::vector<uint8_t> & )> build;
    };
    const Case cases[] = {
        { "data size of another layout", [ & ]( std::vector<uint8_t> &b ) {
              // A data size other than sizeof( control_definition_t ) is refused before any node
              // is read.
              PutInt32( b, 176 );
              PutInt32( b, 0 );
              PutMenuTail( b, 0, 1000, "", "" );
          } },
        { "has-root flag 2", [ & ]( std::vector<uint8_t> &b ) {
              // The has-root flag must be 0 or 1.
              PutTreeHeader( b, 2 );
              PutMenuTail( b, 0, 1000, "", "" );
          } },
        { "a widget as the root and current", [ & ]( std::vector<uint8_t> &b ) {
              PutTreeHeader( b, 1 );
              // The root must be a stack, even when it is the current node.
              PutNode( b, 1, 0, &label.c );
              PutMenuTail( b, 0, 1000, "", "" );
          } },
        { "current node a widget inside a stack", [ & ]( std::vector<uint8_t> &b ) {
              PutTreeHeader( b, 1 );
              // The current node must be a stack; here the flag marks the label instead.
              PutNode( b, 0, 1, &stack.c );
              PutNode( b, 1, 0, &label.c );
              PutMenuTail( b, 0, 1000, "", "" );
          } },
        { "a widget holding a child", [ & ]( std::vector<uint8_t> &b ) {
              PutTreeHeader( b, 1 );
              // A widget may not hold children.
              PutNode( b, 1, 1, &stack.c );
              PutNode( b, 0, 1, &label.c );
              PutNode( b, 0, 0, &label.c );
              PutMenuTail( b, 0, 1000, "", "" );
          } },
        { "no current node", [ & ]( std::vector<uint8_t> &b ) {
              PutTreeHeader( b, 1 );
              // A tree with a root must mark exactly one node as current.
              PutNode( b, 0, 0, &stack.c );
              PutMenuTail( b, 0, 1000, "", "" );
          } },
        { "a node of unknown kind", [ & ]( std::vector<uint8_t> &b ) {
              Control odd( 7 );
              PutTreeHeader( b, 1 );
              PutNode( b, 1, 1, &stack.c );
              // A node whose kind is neither a stack kind nor a widget kind makes the whole menu
              // invalid.
              PutNode( b, 0, 0, &odd.c );
              PutMenuTail( b, 0, 1000, "", "" );
          } },
        { "child count beyond the bytes left", [ & ]( std::vector<uint8_t> &b ) {
              PutTreeHeader( b, 1 );
              // A child count of 100000 is more than the remaining bytes can hold, so it is
              // refused before any child is read.
              PutNode( b, 1, 100000, &stack.c );
              PutMenuTail( b, 0, 1000, "", "" );
          } },
        { "exhausted automatic id", [ & ]( std::vector<uint8_t> &b ) {
              PutTreeHeader( b, 1 );
              PutNode( b, 1, 0, &stack.c );
              // A menu whose automatic ids are already used up is refused.
              PutMenuTail( b, 0, INT32_MAX, "", "" );
          } },
        { "nesting deeper than the limit", [ & ]( std::vector<uint8_t> &b ) {
              PutTreeHeader( b, 1 );
              // Writes MTREE_DEPTH_MAX + 2 nested stacks, each but the last holding the next, so
              // the chain goes deeper than the limit allows.
              for ( int32_t depth = 0; depth <= MTREE_DEPTH_MAX + 1; depth++ ) {
                  PutNode( b, depth == 0 ? 1 : 0, depth <= MTREE_DEPTH_MAX ? 1 : 0, &stack.c );
              }
              PutMenuTail( b, 0, 1000, "", "" );
          } },
        { "close command cut short", [ & ]( std::vector<uint8_t> &b ) {
              PutTreeHeader( b, 0 );
              // The tail is written by hand: is_update 0, id 1000, an empty open command, then a
              // close command that claims 10 bytes but has only one.
              b.push_back( 0 );
              PutInt32( b, 1000 );
              PutInt32( b, 0 );
              PutInt32( b, 10 );
              b.push_back( 'x' );
          } },
    };
    for ( const Case &test : cases ) {
        std::vector<uint8_t> forged;
        test.build( forged );
        ByteArray bytes( forged );
        Menu read;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, menu_definition_tDeserialize( &read.m, &bytes.array, &cursor, &valid ) ) << test.name;
        // After any refusal the menu is left empty, with no current node.
        EXPECT_FALSE( valid ) << test.name;
        EXPECT_TRUE( MenuDefinitionIsEmpty( &read.m ) ) << test.name;
        EXPECT_EQ( NULL, read.m.tree.current_node ) << test.name;
    }
}

TEST_F( MenuDefinitionTest, AcceptedForgeriesStayBuildable )
{
    // A stack nested in the root and left current, as a builder leaves it.
    Control stack( CONTROL_STACK_VERTICAL );
    std::vector<uint8_t> b;
    PutTreeHeader( b, 1 );
    // The root is not current and holds one child; the child stack is the current node.
    PutNode( b, 0, 1, &stack.c );
    PutNode( b, 1, 0, &stack.c );
    PutMenuTail( b, 1, 2000, "o", "c" );
    ByteArray bytes( b );
    Menu read;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, menu_definition_tDeserialize( &read.m, &bytes.array, &cursor, &valid ) );
    ASSERT_TRUE( valid );
    EXPECT_EQ( 2000, read.m.next_auto_id );
    EXPECT_EQ( 1, read.m.is_update );
    // Building continues in the restored current node, so the new line becomes the child stack's
    // child.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddLine( &read.m ) );
    EXPECT_EQ( 1, read.m.tree.current_node->nb_children );
}

// --- Dumps, copies, comparison and sizes ----------------------------------------------------------

TEST_F( MenuDefinitionTest, DumpOfASmallMenu )
{
    Menu menu;
    BuildSmallMenu( menu );
    std::string dump = Capture( [ & ]( FILE *file ) { menu_definition_tDump( &menu.m, 0, file ); } );
    char header[ 200 ];
    snprintf( header, sizeof( header ), "tree: " "    Tree - data size %d - not null - current node present\n",
              (int)sizeof( control_definition_t ) );
    // The dump marks the current node, then prints one summary per control, followed by the tail
    // fields.
    std::string expected = std::string( header ) +
                           "[current]         STACKV id -1 ( -1, -1 ) + ( 300 x 800 ) FLAGS 0-0 DZ:0 DRAG:0 ENA ST:__ TXT "
                           " -1 RGB 0.25, 0.25, 0.25 ALIGN 0, 0 '' '' '' '' non-num I.e.:"
                           "            LABEL  id -1 ( -1, -1 ) + ( 200 x 40 ) FLAGS 0-0 DZ:0 DRAG:0 ENA ST:__ TXT  -1 "
                           "RGB 0.25, 0.25, 0.25 ALIGN 3, 0 'Hi' '' '' '' non-num I.e.:"
                           "is_update: next_auto_id: on_open_command:     openedon_close_command:     ";
    EXPECT_EQ( expected, dump );
}

TEST_F( MenuDefinitionTest, CopyKeepsTheCurrentPositionAndIsEqual )
{
    Menu source;
    StartRoot( source, 500 );
    ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &source.m, CONTROL_STACK_HORIZONTAL, 200, 40, 0 ) );
    ASSERT_EQ( SUCCESS, MenuDefinitionAddLine( &source.m ) );
    source.m.next_auto_id = 1234;
    SetText( &source.m.on_open_command, "o" );
    Menu target;
    BuildSmallMenu( target );
    // The target already holds a different menu; the copy replaces it, including the current node.
    ASSERT_EQ( SUCCESS, menu_definition_tCopy( &target.m, &source.m ) );
    EXPECT_TRUE( menu_definition_tIsEqual( &target.m, &source.m ) );
    EXPECT_EQ( CONTROL_STACK_HORIZONTAL, Current( target )->type );
    EXPECT_EQ( 1234, target.m.next_auto_id );
    // Building on the copy leaves the source alone.
    ASSERT_EQ( SUCCESS, MenuDefinitionAddLine( &target.m ) );
    EXPECT_FALSE( menu_definition_tIsEqual( &target.m, &source.m ) );
}

TEST_F( MenuDefinitionTest, EqualityLooksAtEveryPart )
{
    struct Case {
        const char *name;
        std::function<void( Menu & )> change;
    };
    const Case cases[] = {
        { "is_update", []( Menu &m ) { m.m.is_update = 0; } },
        { "next_auto_id", []( Menu &m ) { m.m.next_auto_id++; } },
        { "open command", []( Menu &m ) { SetText( &m.m.on_open_command, "x" ); } },
        { "close command", []( Menu &m ) { SetText( &m.m.on_close_command, "x" ); } },
        { "a control's field", []( Menu &m ) { MTreeNodeGetDataForChildNode( &m.m )->id = 5; } },
        { "one more control", []( Menu &m ) { ASSERT_EQ( SUCCESS, MenuDefinitionAddLine( &m.m ) ); } },
        { "current position", []( Menu &m ) {
              ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &m.m, CONTROL_STACK_VERTICAL, 1, 1, 0 ) );
          } },
    };
    for ( const Case &test : cases ) {
        Menu a;
        Menu b;
        BuildSmallMenu( a );
        BuildSmallMenu( b );
        // A nested stack is started and ended on a, so both menus get the same shape. a's current
        // node returns to the root, while b's change leaves the new stack current.
        if ( std::string( test.name ) == "current position" ) {
            // Same shape, different current node.
            ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &a.m, CONTROL_STACK_VERTICAL, 1, 1, 0 ) );
            bool success = false;
            MenuDefinitionStackEnd( &a.m, &success );
        }
        // A menu always equals itself, even after the extra stack.
        EXPECT_TRUE( menu_definition_tIsEqual( &a.m, &a.m ) ) << test.name;
        test.change( b );
        EXPECT_FALSE( menu_definition_tIsEqual( &a.m, &b.m ) ) << test.name;
    }
    Menu a;
    // NULL on either side compares unequal rather than failing.
    EXPECT_FALSE( menu_definition_tIsEqual( &a.m, NULL ) );
    EXPECT_FALSE( menu_definition_tIsEqual( NULL, &a.m ) );
}

TEST_F( MenuDefinitionTest, MemorySizeCountsExactlyTheHeapBytes )
{
    // The thread manager's running total of allocated bytes is the reference for the menu's own
    // count.
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    {
        Menu menu;
        // A fresh menu counts only its struct and owns no heap bytes.
        EXPECT_EQ( (int32_t)sizeof( menu_definition_t ), menu_definition_tMemorySize( &menu.m ) );
        ASSERT_EQ( SUCCESS, SimpleMenuStart( &menu.m, 600, 400 ) );
        Control control_template;
        number_format_t format = { 1.0f, 0, 0.0, 10.0 };
        ASSERT_EQ( SUCCESS, MenuDefinitionAddSpinnerCombo( &menu.m, &control_template.c, 400, &format ) );
        ASSERT_EQ( SUCCESS, MenuDefinitionAddLine( &menu.m ) );
        SetText( &menu.m.on_open_command, "open" );
        // The live template's heap bytes are in the global total but not in the menu, so they are
        // subtracted.
        int64_t template_bytes = control_definition_tMemorySize( &control_template.c ) -
                                 (int64_t)sizeof( control_definition_t );
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before - template_bytes,
                   menu_definition_tMemorySize( &menu.m ) - (int64_t)sizeof( menu_definition_t ) );
    }
    // Once the menu and the template are destroyed, the global total is back where it started.
    EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() );
}

// --- Misuse by our own code is fatal -------------------------------------------------------------------

class MenuDefinitionDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The threadsafe style re-runs the test binary for each death statement instead of forking
        // the current process.
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        // This fixture does not derive from CoreTest, so it calls TestCoreUp itself.
        TestCoreUp();
    }
};

TEST_F( MenuDefinitionDeathTest, BuilderMisuse )
{
    struct Case {
        const char *name;
        std::function<void( Menu &, Control & )> misuse;
        // The expression is a regular expression matched against the dying process's error output,
        // naming the failed check.
        const char *expression;
    };
    const Case cases[] = {
        { "widget into an empty menu without success", []( Menu &m, Control &t ) {
              MenuDefinitionAddItem( &m.m, &t.c, CONTROL_LABEL, -1, 1, 1, 0, 0, menu_control_color, NULL, false );
          }, "success" },
        { "stack kind outside 1 to 3", []( Menu &m, Control & ) {
              MenuDefinitionStackStart( &m.m, 4, 1, 1, 0 );
          }, "ControlStackTypeIsValid" },
        { "widget kind outside 20 to 28", []( Menu &m, Control &t ) {
              StartRoot( m, 100 );
              MenuDefinitionAddItemDragDropSimple( &m.m, 29, -1, &t.c, 0, 1, 1 );
          }, "ControlWidgetTypeIsValid" },
        { "drag bits without a drag command", []( Menu &m, Control &t ) {
              StartRoot( m, 100 );
              t.c.drag_target_zone_mask = 1;
              MenuDefinitionAddLabel( &m.m, &t.c, 10, 10 );
          }, "drag_action" },
        { "drop zone without a drop command", []( Menu &m, Control &t ) {
              StartRoot( m, 100 );
              t.c.drop_zone_id = 1;
              MenuDefinitionAddLabel( &m.m, &t.c, 10, 10 );
          }, "drop_action" },
        { "exhausted automatic id", []( Menu &m, Control & ) {
              m.m.next_auto_id = INT32_MAX;
              MenuGetAutoId( &m.m );
          }, "next_auto_id != INT32_MAX" },
        { "simple widget without a stack", []( Menu &m, Control &t ) {
              MenuDefinitionAddItemDragDropSimple( &m.m, CONTROL_LABEL, -1, &t.c, 0, 1, 1 );
          }, "success" },
        { "selectable on an empty menu", []( Menu &m, Control & ) { MenuLastControlSetSelectable( &m.m, 1 ); },
          "last_sibling" },
        { "current id on an empty menu", []( Menu &m, Control & ) { MenuCurrentControlSetId( &m.m, 1 ); },
          "control_definition" },
        { "style without an error text", []( Menu &m, Control & ) { MenuLastControlSetStyle( &m.m, 1, NULL ); },
          "error" },
        { "commands on an empty menu", []( Menu &m, Control & ) {
              MenuCurrentContainerSetCommands( &m.m, NULL, NULL, NULL, 0, 0 );
          }, "success" },
        { "icon row without a stack", []( Menu &m, Control &t ) {
              MenuDefinitionAddIconLabelCombo( &m.m, &t.c, 1, false, false, false );
          }, "container" },
        { "stack end on an empty menu without success", []( Menu &m, Control & ) {
              MenuDefinitionStackEnd( &m.m, NULL );
          }, "success" },
    };
    for ( const Case &test : cases ) {
        // The Menu and the Control are built inside the death statement, so only the child process
        // touches them.
        EXPECT_DEATH(
            {
                Menu menu;
                Control control_template;
                test.misuse( menu, control_template );
            },
            test.expression )
            << test.name;
    }
}

}  // namespace

namespace {

// The heads-up display's root spans the used area from its lower-left corner;
// a tree without a root, or whose root is no stack, is refused and left as
// it came.
TEST_F( MenuDefinitionTest, AHeadsUpDisplaysRootIsPlacedOverTheUsedAreaOrRefused )
{
    struct Row {
        const char *name;
        int32_t root_type;  // 0: no root
        const char *why;    // NULL: accepted
    };
    const Row rows[] = {
        { "no root", 0, "a heads-up display without a root" },
        { "a label as root", CONTROL_LABEL, "a heads-up display whose root is no stack" },
        { "a horizontal stack", CONTROL_STACK_HORIZONTAL, nullptr },
        { "a free stack", CONTROL_STACK_FREE, nullptr },
    };
    for ( const Row &row : rows ) {
        // A bare menu, destroyed explicitly at the end of each row.
        menu_definition_t menu;
        menu_definition_tInit( &menu );
        menu_definition_tCreate( &menu );
        if ( row.root_type != 0 ) {
            control_definition_t root;
            control_definition_tInit( &root );
            ASSERT_EQ( SUCCESS, control_definition_tCreate( &root ) );
            root.type = row.root_type;
            root.x_ref = 40;
            root.y_ref = 500;
            root.width_ref = 300;
            root.height_ref = -1;
            // Inserting into an empty tree gives it its root. Size -1 counts as unset, and the
            // position is 40, 500.
            ASSERT_EQ( SUCCESS, MTreeInsert( &menu.tree, &root ) );
            control_definition_tDestroy( &root );
        }
        // why is preset, so an accepted root must set it to nullptr and a refused one must replace
        // it with a reason.
        const char *why = "untouched";
        // An accepted root is expected at 0, 0 with size 1728 x 1080. A refused root keeps 40,
        // 500, 300 and -1.
        const bool accepted = MenuDefinitionFinalizeHud( &menu, 1728, &why );
        EXPECT_EQ( row.why == nullptr, accepted ) << row.name;
        if ( row.why != nullptr ) {
            EXPECT_STREQ( row.why, why ) << row.name;
        } else {
            EXPECT_EQ( nullptr, why ) << row.name;
        }
        if ( menu.tree.root != nullptr ) {
            const control_definition_t *root = (const control_definition_t *)MTreeNodeGetData( menu.tree.root );
            const int16_t expected[ 4 ] = { (int16_t)( accepted ? 0 : 40 ), (int16_t)( accepted ? 0 : 500 ),
                                            (int16_t)( accepted ? 1728 : 300 ), (int16_t)( accepted ? 1080 : -1 ) };
            EXPECT_EQ( expected[ 0 ], root->x_ref ) << row.name;
            EXPECT_EQ( expected[ 1 ], root->y_ref ) << row.name;
            EXPECT_EQ( expected[ 2 ], root->width_ref ) << row.name;
            EXPECT_EQ( expected[ 3 ], root->height_ref ) << row.name;
        }
        menu_definition_tDestroy( &menu );
    }
}

}  // namespace
