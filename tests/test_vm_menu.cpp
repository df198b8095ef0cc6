// Menu instructions on hand-assembled code in the base test host: stacks and
// widgets built in the host's menu, the setters, sending, updating and
// closing, and the script errors for a host without a menu, an empty menu and
// a bad stack kind (never the builders' fatal checks).
#include "vm_base_test_host.h"

#include "cs_control_definition.h"
#include "cs_menu_definition.h"
#include "cs_vm_menu.h"

using namespace vm_test;

namespace {

// The fixture adds nothing to VmBaseTest, so each test builds its own Host. Every test that needs
// a menu passes true as the second argument. The one test passing false, false gets "can not
// create menus in this context" for every menu instruction.
class VmMenuTest : public VmBaseTest {};

// Wraps a stack kind in a custom variable of the widget stack type and returns its handle. The
// handle goes straight into the instruction words as the stack-kind operand of VM_OP_MENU_STACK.
int32_t StackType( Host &host, uint32_t kind ) {
    return host.Custom( VARIABLE_TYPE_WIDGET_STACK_TYPE, kind );
}

// Gives null when the menu has no root yet, so callers can assert on it before reading fields.
const control_definition_t *Root( const Host &host ) {
    return host.menu.tree.root ? (const control_definition_t *)MTreeNodeGetData( host.menu.tree.root ) : nullptr;
}

// Returns the root's child at the given index, in the order the widgets were added. Tests first
// ensure a root stack exists.
const control_definition_t *Child( Host &host, int32_t index ) {
    return (const control_definition_t *)MTreeNodeGetDataForChildNode( &host.menu.tree, host.menu.tree.root, index );
}

TEST_F( VmMenuTest, EveryMenuInstructionNeedsAMenu ) {
    Host host( false, false );
    // One number and one text are reused as every operand of every case. Only the missing-menu
    // error is checked, so their values do not matter.
    const int32_t n = host.Int( 10 );
    const int32_t t = host.Text( "t" );
    const int32_t kind = StackType( host, WIDGET_STACK_VERTICAL );
    const struct {
        const char *name;
        std::vector<int32_t> words;
    } cases[] = {
        { "menu_clear_all", { VM_OP_MENU_CLEAR_ALL } },
        { "menu_stack", { VM_OP_MENU_STACK, kind, n, n } },
        { "menu_scrollable_stack", { VM_OP_MENU_SCROLLABLE_STACK, n, n } },
        { "menu_set_background", { VM_OP_MENU_SET_BACKGROUND } },
        { "menu_stack_end", { VM_OP_MENU_STACK_END } },
        { "menu_stack_set_padding", { VM_OP_MENU_STACK_SET_PADDING, n, n } },
        { "menu_stack_set_spacing", { VM_OP_MENU_STACK_SET_SPACING, n, n } },
        { "menu_stack_set_alignment", { VM_OP_MENU_STACK_SET_ALIGNMENT, n, n } },
        { "menu_set_position", { VM_OP_MENU_SET_POSITION, n, n } },
        { "menu_send", { VM_OP_MENU_SEND } },
        { "menu_send_update", { VM_OP_MENU_SEND_UPDATE } },
        { "menu_close", { VM_OP_MENU_CLOSE } },
        { "menu_add_image", { VM_OP_MENU_ADD_IMAGE, n, n } },
        { "menu_add_button", { VM_OP_MENU_ADD_BUTTON, t, t, t, t } },
        { "menu_add_label", { VM_OP_MENU_ADD_LABEL, t, t, t, t } },
        { "menu_set_id", { VM_OP_MENU_SET_ID, n } },
        { "menu_set_size", { VM_OP_MENU_SET_SIZE, n, n } },
        { "menu_set_style", { VM_OP_MENU_SET_STYLE, n } },
    };
    // Pins the table at 18 entries. A new menu opcode needs both a case here and this count
    // raised.
    ASSERT_EQ( sizeof( cases ) / sizeof( cases[ 0 ] ), 18u );
    for ( const auto &c : cases ) {
        std::vector<int32_t> words = c.words;
        // Each case gets INSTR_RETURN appended so its word stream ends.
        words.push_back( INSTR_RETURN );
        // The same host runs every case, so shown is cleared to make each expectation see only
        // that case's output.
        host.shown.clear();
        // A script error stops the script and is reported through shown, while Execute still
        // returns SUCCESS. Only a host failure makes Execute fail, as
        // FailingSendFailsTheInstruction shows.
        ASSERT_EQ( host.Execute( words ), SUCCESS ) << c.name;
        EXPECT_EQ( host.shown, Stopped( c.name, "can not create menus in this context" ) ) << c.name;
    }
    // No stopped instruction reached the host's send or clear hooks.
    EXPECT_EQ( host.menus_sent, 0 );
    EXPECT_EQ( host.menus_cleared, 0 );
}

// Each setter and adder on a menu with no stack yet stops with its own message. The add
// instructions share one text, and menu_set_size and menu_set_style use wording of their own.
TEST_F( VmMenuTest, EmptyMenuRefusesEverySetter ) {
    Host host( false, true );
    const int32_t n = host.Int( 10 );
    const int32_t t = host.Text( "t" );
    const struct {
        const char *name;
        std::vector<int32_t> words;
        const char *text;
    } cases[] = {
        { "menu_set_background", { VM_OP_MENU_SET_BACKGROUND }, "can not set background in an empty menu" },
        { "menu_stack_end", { VM_OP_MENU_STACK_END }, "can not exit stack in an empty menu" },
        { "menu_stack_set_padding", { VM_OP_MENU_STACK_SET_PADDING, n, n }, "can not set stack padding in an empty menu" },
        { "menu_stack_set_spacing", { VM_OP_MENU_STACK_SET_SPACING, n, n }, "can not set stack spacing in an empty menu" },
        { "menu_stack_set_alignment", { VM_OP_MENU_STACK_SET_ALIGNMENT, n, n },
          "can not set stack alignment in an empty menu" },
        { "menu_set_position", { VM_OP_MENU_SET_POSITION, n, n }, "can not set position in an empty menu" },
        { "menu_set_size", { VM_OP_MENU_SET_SIZE, n, n }, "you must first add a widget to the current menu stack" },
        { "menu_set_style", { VM_OP_MENU_SET_STYLE, n }, "you must first add a stack to the current menu" },
        { "menu_set_id", { VM_OP_MENU_SET_ID, n }, "can not set stack id in an empty menu" },
        { "menu_add_image", { VM_OP_MENU_ADD_IMAGE, n, n }, "you must first add a stack to your menu" },
        { "menu_add_button", { VM_OP_MENU_ADD_BUTTON, t, t, t, t }, "you must first add a stack to your menu" },
        { "menu_add_label", { VM_OP_MENU_ADD_LABEL, t, t, t, t }, "you must first add a stack to your menu" },
    };
    for ( const auto &c : cases ) {
        std::vector<int32_t> words = c.words;
        words.push_back( INSTR_RETURN );
        host.shown.clear();
        ASSERT_EQ( host.Execute( words ), SUCCESS ) << c.name;
        EXPECT_EQ( host.shown, Stopped( c.name, c.text ) ) << c.name;
        // A refused instruction must not leave a partial node behind.
        EXPECT_TRUE( MenuDefinitionIsEmpty( &host.menu ) ) << c.name;
    }
}

// Vertical and horizontal map to their own control kinds, and floating maps to CONTROL_STACK_FREE.
TEST_F( VmMenuTest, StackKinds ) {
    const struct {
        const char *fault;
        uint32_t kind;
        int32_t control_kind;
    } cases[] = {
        { "vertical", WIDGET_STACK_VERTICAL, CONTROL_STACK_VERTICAL },
        { "horizontal", WIDGET_STACK_HORIZONTAL, CONTROL_STACK_HORIZONTAL },
        { "floating did not open a free stack", WIDGET_STACK_FLOATING, CONTROL_STACK_FREE },
    };
    for ( const auto &c : cases ) {
        Host host( false, true );
        // The height operand is 0x10000 + 200 = 65,736. The expected 200 shows that only its low
        // 16 bits reach height_ref.
        ASSERT_EQ( host.Execute( { VM_OP_MENU_STACK, StackType( host, c.kind ), host.Int( 300 ), host.Int( 0x10000 + 200 ),
                                   INSTR_RETURN } ),
                   SUCCESS );
        const control_definition_t *root = Root( host );
        ASSERT_NE( root, nullptr ) << c.fault;
        EXPECT_EQ( root->type, c.control_kind ) << c.fault;
        EXPECT_EQ( root->width_ref, 300 ) << c.fault;
        EXPECT_EQ( root->height_ref, 200 ) << c.fault << ": the height kept more than 16 bits";
        // A new stack starts with horizontal alignment 0.
        EXPECT_EQ( root->horizontal_alignment, 0 ) << c.fault;
        EXPECT_EQ( host.shown, "" ) << c.fault;
    }
}

TEST_F( VmMenuTest, BadStackKindIsAScriptError ) {
    // Each kind runs on a fresh host. 7, 0 and 20 are out of range, and 0xFFFFFFFF is cast to
    // int32_t for the message, so it prints as -1.
    for ( uint32_t kind : { 7u, 0u, 20u, 0xFFFFFFFFu } ) {
        Host host( false, true );
        ASSERT_EQ( host.Execute( { VM_OP_MENU_STACK, StackType( host, kind ), host.Int( 10 ), host.Int( 10 ),
                                   INSTR_RETURN } ),
                   SUCCESS );
        EXPECT_EQ( host.shown, Stopped( "menu_stack", "invalid stack value '" + std::to_string( (int32_t)kind ) + "'" ) );
        // The rejected stack is never added.
        EXPECT_TRUE( MenuDefinitionIsEmpty( &host.menu ) );
    }
}

TEST_F( VmMenuTest, WidgetsTakeTheirSizesTextsAndTheThreadTexture ) {
    Host host( false, true );
    // One empty text fills every unused operand. The widget operands are taken as text, action,
    // drag command and drop command.
    const int32_t empty = host.Text( "" );
    const std::vector<int32_t> words = {
        VM_OP_MENU_STACK, StackType( host, WIDGET_STACK_VERTICAL ), host.Int( 500 ), host.Int( 400 ),
        VM_OP_MENU_ADD_LABEL, host.Text( "0123456789" ), host.Text( "act" ), empty, empty,
        VM_OP_MENU_ADD_BUTTON, host.Text( "b" ), host.Text( "go" ), empty, host.Text( "drop it" ),
        VM_OP_MENU_ADD_BUTTON, host.Text( "c" ), empty, host.Text( "drag it" ), empty,
        VM_OP_MENU_ADD_IMAGE, host.Int( 0 ), host.Int( 0 ),
        INSTR_RETURN,
    };
    // Start and Run are split so the thread's texture_id can be set in between. Execute would run
    // before it could be set, and both the label and the image take 77 from it.
    host.Start( host.Script( words ) );
    host.thread.texture_id = 77;
    ASSERT_EQ( host.Run(), SUCCESS );
    ASSERT_EQ( host.shown, "" );
    ASSERT_EQ( host.menu.tree.root->nb_children, 4 );

    const control_definition_t *label = Child( host, 0 );
    EXPECT_EQ( label->type, CONTROL_LABEL );
    EXPECT_EQ( label->width_ref, 312 ) << "10 characters x 30 + 12";
    // The label's height is a fixed 40, whatever its text.
    EXPECT_EQ( label->height_ref, 40 );
    EXPECT_STREQ( MStringText( &label->text ), "0123456789" );
    EXPECT_STREQ( MStringText( &label->action ), "act" );
    EXPECT_EQ( label->image_resource_id, 77 );
    EXPECT_EQ( label->drag_target_zone_mask, 0 );
    EXPECT_EQ( label->drop_zone_id, 0 );

    const control_definition_t *drop_button = Child( host, 1 );
    EXPECT_EQ( drop_button->type, CONTROL_IMAGEBUTTON );
    EXPECT_EQ( drop_button->width_ref, 40 );
    EXPECT_EQ( drop_button->height_ref, 40 );
    // The first button has only a drop command. That gives it drop zone 1, and its empty drag
    // command leaves the mask at 0.
    EXPECT_EQ( drop_button->drag_target_zone_mask, 0 ) << "an empty drag command made it draggable";
    EXPECT_EQ( drop_button->drop_zone_id, 1 );
    EXPECT_STREQ( MStringText( &drop_button->drop_action ), "drop it" );

    const control_definition_t *drag_button = Child( host, 2 );
    // -1 sets every bit of the mask, so a button with a drag command targets all zones. Having no
    // drop command leaves its drop zone at 0.
    EXPECT_EQ( drag_button->drag_target_zone_mask, -1 ) << "a drag command must reach every zone";
    EXPECT_EQ( drag_button->drop_zone_id, 0 );
    EXPECT_STREQ( MStringText( &drag_button->drag_action ), "drag it" );

    const control_definition_t *image = Child( host, 3 );
    EXPECT_EQ( image->type, CONTROL_IMAGE );
    // An image added as 0 by 0 gets the 40 by 40 default on both sides.
    EXPECT_EQ( image->width_ref, 40 ) << "an image without a width is 40 wide";
    EXPECT_EQ( image->height_ref, 40 );
    EXPECT_EQ( image->image_resource_id, 77 );
}

TEST_F( VmMenuTest, LongLabelWidthKeepsSixteenBits ) {
    Host host( false, true );
    const std::string text( 3000, 'x' );  // 90,012 wide: low 16 bits 24,476
    ASSERT_EQ( host.Execute( { VM_OP_MENU_STACK, StackType( host, WIDGET_STACK_VERTICAL ), host.Int( 500 ),
                               host.Int( 400 ), VM_OP_MENU_ADD_LABEL, host.Text( text ), host.Text( "" ),
                               host.Text( "" ), host.Text( "" ), INSTR_RETURN } ),
               SUCCESS );
    // The expected value goes through the same int16_t cast, so the comparison holds only if
    // width_ref keeps the low 16 bits.
    EXPECT_EQ( Child( host, 0 )->width_ref, (int16_t)( 3000 * 30 + 12 ) );
}

TEST_F( VmMenuTest, SettersOfTheStackAndTheLastControl ) {
    Host host( false, true );
    // Padding 10, 20 goes on the left and right, then the top and bottom. It grows the set size on
    // both sides: 500 + 2 × 10 = 520 and 400 + 2 × 20 = 440. Alignment 0x102 keeps its low byte,
    // 2, as the vertical value. Background and id go to the stack, and position, size and style go
    // to the image added last.
    const std::vector<int32_t> words = {
        VM_OP_MENU_STACK, StackType( host, WIDGET_STACK_VERTICAL ), host.Int( 500 ), host.Int( 400 ),
        VM_OP_MENU_STACK_SET_PADDING, host.Int( 10 ), host.Int( 20 ),
        VM_OP_MENU_STACK_SET_SPACING, host.Int( 3 ), host.Int( 4 ),
        VM_OP_MENU_STACK_SET_ALIGNMENT, host.Int( 3 ), host.Int( 0x102 ),
        VM_OP_MENU_SET_BACKGROUND,
        VM_OP_MENU_SET_ID, host.Int( 55 ),
        VM_OP_MENU_ADD_IMAGE, host.Int( 30 ), host.Int( 30 ),
        VM_OP_MENU_SET_POSITION, host.Int( 7 ), host.Int( -8 ),
        VM_OP_MENU_SET_SIZE, host.Int( 0 ), host.Int( 50 ),
        VM_OP_MENU_SET_STYLE, host.Int( 9 ),
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    ASSERT_EQ( host.shown, "" );
    const control_definition_t *root = Root( host );
    EXPECT_EQ( root->padding_left, 10 );
    EXPECT_EQ( root->padding_right, 10 );
    EXPECT_EQ( root->padding_top, 20 );
    EXPECT_EQ( root->padding_bottom, 20 );
    EXPECT_EQ( root->width_ref, 520 ) << "a set width grows with the padding";
    EXPECT_EQ( root->height_ref, 440 );
    EXPECT_EQ( root->spacing_x, 3 );
    EXPECT_EQ( root->spacing_y, 4 );
    EXPECT_EQ( root->horizontal_alignment, 3 );
    EXPECT_EQ( root->vertical_alignment, 2 ) << "alignment keeps one byte";
    EXPECT_EQ( root->image_resource_id, MENU_BACKGROUND_RESOURCE_ID );
    EXPECT_EQ( root->id, 55 );
    const control_definition_t *image = Child( host, 0 );
    EXPECT_EQ( image->x_ref, 7 );
    EXPECT_EQ( image->y_ref, -8 );
    // The size of 0, 50 leaves the width at 30 and sets the height to 50. A zero dimension is
    // skipped, not applied.
    EXPECT_EQ( image->width_ref, 30 ) << "a width of 0 changed the width";
    EXPECT_EQ( image->height_ref, 50 );
    EXPECT_EQ( image->style, 9 );
}

// Before any widget is added, menu_set_size resizes the stack itself. A width of 100 is applied,
// but a height of -5 is skipped like a zero, so 400 stays.
TEST_F( VmMenuTest, LastControlOfAStackWithoutChildrenIsTheStack ) {
    Host host( false, true );
    ASSERT_EQ( host.Execute( { VM_OP_MENU_STACK, StackType( host, WIDGET_STACK_VERTICAL ), host.Int( 500 ),
                               host.Int( 400 ), VM_OP_MENU_SET_SIZE, host.Int( 100 ), host.Int( -5 ), INSTR_RETURN } ),
               SUCCESS );
    EXPECT_EQ( host.shown, "" );
    EXPECT_EQ( Root( host )->width_ref, 100 );
    EXPECT_EQ( Root( host )->height_ref, 400 ) << "a negative height changed the height";
}

TEST_F( VmMenuTest, NestedStacksAndStackEnd ) {
    Host host( false, true );
    const int32_t kind = StackType( host, WIDGET_STACK_HORIZONTAL );
    // The scrollable stack becomes child 0 of the root, and the 10 by 10 image goes inside it. The
    // first STACK_END returns to the root, so the 20 image becomes child 1. Two more STACK_ENDs at
    // the root stop nothing, and the 30 image becomes child 2.
    const std::vector<int32_t> words = {
        VM_OP_MENU_STACK, kind, host.Int( 500 ), host.Int( 400 ),
        VM_OP_MENU_SCROLLABLE_STACK, host.Int( 300 ), host.Int( 200 ),
        VM_OP_MENU_ADD_IMAGE, host.Int( 10 ), host.Int( 10 ),
        VM_OP_MENU_STACK_END,
        VM_OP_MENU_ADD_IMAGE, host.Int( 20 ), host.Int( 20 ),
        VM_OP_MENU_STACK_END,  // the root stays current
        VM_OP_MENU_STACK_END,
        VM_OP_MENU_ADD_IMAGE, host.Int( 30 ), host.Int( 30 ),
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    ASSERT_EQ( host.shown, "" );
    ASSERT_EQ( host.menu.tree.root->nb_children, 3 );
    const control_definition_t *scrollable = Child( host, 0 );
    // The scrollable stack is vertical even though its parent is horizontal.
    EXPECT_EQ( scrollable->type, CONTROL_STACK_VERTICAL );
    EXPECT_EQ( scrollable->scrollable, 1 );
    EXPECT_EQ( Child( host, 1 )->width_ref, 20 );
    EXPECT_EQ( Child( host, 2 )->width_ref, 30 );
}

TEST_F( VmMenuTest, SendUpdateAndClose ) {
    Host host( false, true );
    const std::vector<int32_t> words = {
        VM_OP_MENU_STACK, StackType( host, WIDGET_STACK_VERTICAL ), host.Int( 500 ), host.Int( 400 ),
        VM_OP_MENU_ADD_IMAGE, host.Int( 10 ), host.Int( 10 ),
        VM_OP_MENU_SEND,
        VM_OP_MENU_SEND_UPDATE,
        VM_OP_MENU_CLOSE,
        INSTR_RETURN,
    };
    host.Start( host.Script( words ) );
    // A value other than MENU_AUTO_ID_FIRST is set after Start, so the test can see menu_close
    // reset the counter.
    host.menu.next_auto_id = 1234;
    ASSERT_EQ( host.Run(), SUCCESS );
    ASSERT_EQ( host.menus_sent, 3 );
    // Only menu_send_update sends with the update flag set. The first two sends carry the stack
    // and its image, which makes two nodes. menu_close sends an empty menu and clears it once,
    // leaving no current node.
    EXPECT_EQ( host.sent_is_update, ( std::vector<uint8_t>{ 0, 1, 0 } ) );
    EXPECT_EQ( host.sent_node_counts, ( std::vector<int32_t>{ 2, 2, 0 } ) ) << "close must send an empty menu";
    EXPECT_EQ( host.menus_cleared, 1 );
    EXPECT_TRUE( MenuDefinitionIsEmpty( &host.menu ) );
    EXPECT_EQ( host.menu.tree.current_node, nullptr );
    EXPECT_EQ( host.menu.next_auto_id, MENU_AUTO_ID_FIRST );
}

TEST_F( VmMenuTest, ClearAllEmptiesAndTellsTheHost ) {
    Host host( false, true );
    const std::vector<int32_t> words = {
        VM_OP_MENU_STACK, StackType( host, WIDGET_STACK_VERTICAL ), host.Int( 500 ), host.Int( 400 ),
        VM_OP_MENU_SEND_UPDATE,
        VM_OP_MENU_CLEAR_ALL,
        VM_OP_MENU_SET_BACKGROUND,  // an empty menu again
        INSTR_RETURN,
    };
    // menu_send_update leaves the menu marked as an update. menu_clear_all must empty the tree,
    // reset is_update to 0 and tell the host once.
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    EXPECT_EQ( host.menus_cleared, 1 );
    EXPECT_EQ( host.menu.is_update, 0 );
    EXPECT_TRUE( MenuDefinitionIsEmpty( &host.menu ) );
    // The background error is the only output, which shows the clear took effect before it.
    EXPECT_EQ( host.shown, Stopped( "menu_set_background", "can not set background in an empty menu" ) );
}

TEST_F( VmMenuTest, FailingSendFailsTheInstruction ) {
    // A fresh host is used for each opcode. With fail_send the host's send itself fails, and
    // Execute reports that as a failure instead of stopping the script.
    for ( int32_t opcode : { VM_OP_MENU_SEND, VM_OP_MENU_SEND_UPDATE, VM_OP_MENU_CLOSE } ) {
        Host host( false, true );
        host.fail_send = true;
        EXPECT_NE( host.Execute( { opcode, INSTR_RETURN } ), SUCCESS ) << "opcode " << opcode;
    }
}

// A menu the host will not send (one too large for a transmission) is the
// script's error, in the host's words; the host itself did not fail.
TEST_F( VmMenuTest, AMenuTheHostRefusesIsTheScriptsError ) {
    const struct {
        int32_t opcode;
        const char *name;
    } rows[] = {
        { VM_OP_MENU_SEND, "menu_send" },
        { VM_OP_MENU_SEND_UPDATE, "menu_send_update" },
        { VM_OP_MENU_CLOSE, "menu_close" },
    };
    for ( const auto &row : rows ) {
        Host host( false, true );
        host.refuse_send = "the menu is too large";
        // The counter is raised only if execution passes the menu instruction. It stays 0 when the
        // refused send stops the script.
        const int32_t reached = host.Int( 0 );
        EXPECT_EQ( host.Execute( { row.opcode, VM_OP_INCREASE_NUMBER, reached, INSTR_RETURN } ), SUCCESS ) << row.name;
        EXPECT_EQ( host.shown, Stopped( row.name, "the menu is too large" ) ) << row.name;
        EXPECT_EQ( host.IntOf( reached ), 0 ) << row.name << ": the spell went on";
        // A refused send is not counted as sent.
        EXPECT_EQ( host.menus_sent, 0 ) << row.name;
    }
}

TEST_F( VmMenuTest, MenuErrorsAllowedByTheScriptLeaveTheThreadRunning ) {
    Host host( false, true );
    const int32_t reached = host.Int( 0 );
    const int32_t error = host.Text( "" );
    // ERROR_CONTROL_ALWAYS lets three failing instructions go on: an image with no stack, a stack
    // end in an empty menu, and a style with no stack. GET_LAST_ERROR then holds only the last
    // one, set style, formatted as "Error in '<name>': <text>.\n". Reaching the counter proves the
    // thread kept running, and nothing is shown.
    const std::vector<int32_t> words = {
        VM_OP_ALLOW_ERRORS, host.Custom( VARIABLE_TYPE_ERROR_CONTROL, ERROR_CONTROL_ALWAYS ),
        VM_OP_MENU_ADD_IMAGE, host.Int( 10 ), host.Int( 10 ),
        VM_OP_MENU_STACK_END,
        VM_OP_MENU_SET_STYLE, host.Int( 1 ),
        VM_OP_GET_LAST_ERROR, error,
        VM_OP_INCREASE_NUMBER, reached,
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    EXPECT_EQ( host.IntOf( reached ), 1 );
    EXPECT_EQ( host.shown, "" );
    EXPECT_EQ( host.TextOf( error ), "Error in 'menu_set_style': you must first add a stack to the current menu.\n" );
}

}  // namespace
