// Shown controls: the conversion from server definitions with everything it
// puts right, the record's bytes and dump, the widget states alone and in
// groups, numeric edits, and the commands their actions send (read on the
// server end and on the client's own queue).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "c_main.h"
#include "c_shown_control.h"
#include "c_ui_state.h"
#include "c_vm_client.h"
#include "cs_control_definition.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_process.h"
#include "sys_window.h"
#include "test_client_support.h"
#include "test_control_definition.h"
#include "test_support.h"

namespace {

// Tests the shown-control conversion and interaction functions by driving them through a fixture.
// Add and End build a tree of server control definitions, Show converts that tree into the menu's
// shown-control tree, and At walks it by child indices to reach one control. Keys, Click, Hover
// and Leave each call one interaction function on that control and return the action code it
// reports. Queued drains the client's own command queue and ServerCommands drains what the server
// received, so each test can check where an action's text went. Each block or case empties the
// definitions before adding again, so the next Show converts only the controls added for it.
std::string Text( const MString &s ) { return std::string( s.len > 0 ? MStringText( &s ) : "", s.len ); }


class ShownControlTest : public ClientWithServerTest {
  protected:
    void SetUp() override {
        ClientWithServerTest::SetUp();
        // A fatal failure in the base setup stops here, so the trees are never created for that
        // test.
        if ( HasFatalFailure() ) {
            return;
        }
        // Each tree is initialised before it is created with its element size and class methods.
        // The interaction state is reset so that no hover or focus carries over from an earlier
        // test.
        MTreeInit( &definitions_ );
        MTreeCreate( &definitions_, sizeof( control_definition_t ), &control_definition_t_class_methods );
        MTreeInit( &menu_.tree );
        MTreeCreate( &menu_.tree, sizeof( shown_control_t ), &shown_control_t_class_methods );
        MenuResetInteractionState( &menu_ );
    }
    void TearDown() override {
        MTreeDestroy( &menu_.tree );
        MTreeDestroy( &definitions_ );
        ClientWithServerTest::TearDown();
    }

    // Adds under the current definition node; a stack added with enter
    // becomes current, End leaves it.
    void Add( const Def &def, bool enter = false ) {
        // The definition is inserted under the tree's current node, not always under the root.
        ASSERT_EQ( SUCCESS, MTreeInsert( &definitions_, &def.d ) );
        MTreeNode *current = definitions_.current_node;
        // Only a stack added with enter becomes current, and only if the insert actually produced
        // a child. The node header sits directly before its data, so stepping back by the header's
        // size from the last child's data gives that child's node.
        if ( enter && current->nb_children > 0 ) {
            void *data = MTreeNodeGetDataForChildNode( &definitions_, current, current->nb_children - 1 );
            definitions_.current_node = (MTreeNode *)( (uint8_t *)data - sizeof( MTreeNode ) );
        }
    }
    void End() {
        bool moved = false;
        // Whether the current node actually moved is not checked. End is only called after a
        // matching Add with enter.
        MTreeSetCurrentToParent( &definitions_, &moved );
    }
    // The shown menu from the definitions added so far.
    void Show() { ASSERT_EQ( SUCCESS, ShownControlTreeFromDefinitions( &menu_.tree, &definitions_ ) ); }
    shown_control_t *At( std::vector<int32_t> path ) {
        // An empty path returns the root's data, which is the first control added at top level.
        MTreeNode *node = menu_.tree.root;
        for ( int32_t index : path ) {
            void *data = MTreeNodeGetDataForChildNode( &menu_.tree, node, index );
            // The same step back over the node header as in Add, repeated once per index in the
            // path.
            node = (MTreeNode *)( (uint8_t *)data - sizeof( MTreeNode ) );
        }
        return (shown_control_t *)MTreeNodeGetData( node );
    }
    // One frame's keys for the control.
    int32_t Keys( shown_control_t *control, std::vector<int32_t> keys, int32_t typed = 0 ) {
        // The whole key table is cleared first, so only the listed keys are down in this frame.
        memset( client.keys, 0, sizeof( client.keys ) );
        for ( int32_t key : keys ) {
            client.keys[ key ] = 1;
        }
        client.typed_character = typed;
        // Starts at -1, so an action the call never writes shows up as -1 rather than a plausible
        // code.
        int32_t action = -1;
        EXPECT_EQ( SUCCESS, ShownControlProcessKeys( &menu_, control, &action ) );
        return action;
    }
    int32_t Click( shown_control_t *control ) {
        int32_t action = -1;
        EXPECT_EQ( SUCCESS, ShownControlOnClick( &menu_, control, &action ) );
        return action;
    }
    int32_t Hover( shown_control_t *control, int16_t x = 0, int16_t y = 0 ) {
        int32_t action = -1;
        EXPECT_EQ( SUCCESS, ShownControlOnHover( &menu_, control, x, y, &action ) );
        return action;
    }
    int32_t Leave( shown_control_t *control ) {
        int32_t action = -1;
        EXPECT_EQ( SUCCESS, ShownControlOnLeaveHover( &menu_, control, &action ) );
        return action;
    }
    // Commands that reached the server since the last call.
    std::vector<std::string> ServerCommands() {
        // Pumps the connection a few times so that messages already sent have arrived before they
        // are read.
        server_.Pump( 3 );
        std::vector<std::string> texts;
        for ( const ReceivedMessage &message : server_.Received() ) {
            const std::vector<uint8_t> &bytes = message.bytes;
            EXPECT_GE( bytes.size(), 5u );
            // Each message opens with a four-byte message type, read low byte first.
            EXPECT_EQ( MArrayUint8LoadLE( bytes.data(), 4 ), (uint64_t)CLIENT_MESSAGE_COMMAND );
            // The text runs from byte 4 up to, but not including, the message's last byte. Hence
            // the bytes.size() - 5 length and the minimum size of 5 checked above.
            texts.emplace_back( (const char *)bytes.data() + 4, bytes.size() - 5 );
        }
        // Received messages are forgotten, so the next call sees only newer commands.
        server_.Forget();
        return texts;
    }
    // Texts waiting in the client's own command queue, oldest first.
    std::vector<std::string> Queued() {
        std::vector<std::string> texts;
        MString text;
        MStringInit( &text );
        for ( ;; ) {
            EXPECT_EQ( SUCCESS, ClientCommandQueueFetch( &text ) );
            // A fetch that yields empty text marks the end of the queue.
            if ( text.len == 0 ) {
                break;
            }
            texts.push_back( Text( text ) );
        }
        MStringDestroy( &text );
        return texts;
    }

    MTree definitions_;
    menu_t menu_;
};

// --- Conversion and the record ------------------------------------------------

TEST_F( ShownControlTest, ConversionValues ) {
    Def list( CONTROL_DROPDOWNLIST, 300, 40 );
    list.Entries( 3 );
    list.d.selected_entry = 2;
    shown_control_t shown;
    shown_control_tInit( &shown );
    ASSERT_EQ( SUCCESS, shown_control_tCreate( &shown ) );
    ASSERT_EQ( SUCCESS, ShownControlCreateFromDefinition( &shown, &list.d ) );
    // The definition is kept whole inside the shown control. Only selected_entry is copied out of
    // it into the runtime fields checked below.
    EXPECT_TRUE( control_definition_tIsEqual( &shown.definition, &list.d ) );
    EXPECT_EQ( 2, shown.selected_entry );
    EXPECT_EQ( -1, shown.entry_under_hover );
    EXPECT_EQ( 1, shown.vertical_offset_ref );
    EXPECT_EQ( 0, shown.bbox_ref_abs.x_min );
    EXPECT_EQ( 0, shown.bbox_ref_abs.y_min );
    EXPECT_EQ( 1728, shown.bbox_ref_abs.x_max );
    EXPECT_EQ( 1080, shown.bbox_ref_abs.y_max );
    EXPECT_TRUE( shown.bbox_ref_abs.is_valid );
    EXPECT_EQ( -1, shown.bbox_ref_x_shift );
    EXPECT_EQ( -1, shown.bbox_ref_y_shift );
    EXPECT_EQ( WIDGET_STATE_IDLE, shown.state );
    EXPECT_EQ( 0, shown.cursor_position );
    EXPECT_FALSE( shown.under_hover );
    shown_control_tDestroy( &shown );
}

// Which control's press throws a focused entry away instead of applying it:
// only one whose action is the client's "menu_cancel" alone.
TEST_F( ShownControlTest, OnlyTheMenusCancelDiscardsAFocusedEntry ) {
    struct Case {
        const char *action;
        bool cancels;
    };
    const Case cases[] = {
        { "!menu_cancel", true },           // the text entry's Cancel
        { "! menu_cancel", true },          // a server menu's, the pause menu's Resume
        { "  ! menu_cancel();", true },
        { "!menu_ok", false },              // the text entry's OK applies
        { "! menu_cancelled", false },
        { "menu_cancel", false },           // a command for the server, not the client's
        { "!value : text = \"x\"; menu_cancel", false },
        { "! menu_cancel; exit", false },
        { "", false },
    };
    // Each case gets a fresh button whose action is set before conversion, so the check reads the
    // action the converted control holds.
    for ( const Case &c : cases ) {
        Def button( CONTROL_BUTTON, 300, 40 );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &button.d.action, c.action ) );
        shown_control_t shown;
        shown_control_tInit( &shown );
        ASSERT_EQ( SUCCESS, shown_control_tCreate( &shown ) );
        ASSERT_EQ( SUCCESS, ShownControlCreateFromDefinition( &shown, &button.d ) );
        EXPECT_EQ( c.cancels, ShownControlCancelsMenu( &shown ) ) << "\"" << c.action << "\"";
        shown_control_tDestroy( &shown );
    }
}

// Every runtime field differs from its neighbours, so a field read into the
// wrong place shows.
TEST_F( ShownControlTest, BytesRoundTripAndEveryCutIsRefused ) {
    Def edit( CONTROL_TEXTEDIT );
    edit.SetText( "typed" ).Action( "! go( value )" );
    shown_control_t a;
    shown_control_tInit( &a );
    ASSERT_EQ( SUCCESS, shown_control_tCreate( &a ) );
    ASSERT_EQ( SUCCESS, ShownControlCreateFromDefinition( &a, &edit.d ) );
    a.cursor_position = 3;
    a.persistent_multiline_shift = 4;
    a.persistent_horizontal_shift = 5;
    a.under_hover = true;
    a.state = WIDGET_STATE_FOCUSED;
    // Sets is_valid to false, unlike the box that conversion produces, so that flag's byte is
    // checked as a zero.
    a.bbox_ref_abs = { 6, 7, 8, 9, false };
    a.bbox_ref_x_shift = 10;
    a.bbox_ref_y_shift = 11;
    a.selected_entry = 12;
    a.entry_under_hover = 13;
    a.vertical_offset_ref = -14;
    a.scrollable_content_height_ref = 15;
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, shown_control_tSerialize( &a, &bytes.array ) );
    ByteArray definition_bytes;
    ASSERT_EQ( SUCCESS, control_definition_tSerialize( &a.definition, &definition_bytes.array ) );
    // The shown control's bytes begin with its definition's own bytes, so head is the offset of
    // the first runtime byte.
    const int32_t head = definition_bytes.array.nb_elements;
    // The runtime part is 61 bytes. The checks below pin under_hover at offset 12, is_valid at 33,
    // three zero padding bytes at 34 to 36, and the x shift starting at 37. The value 10 appearing
    // in the byte at offset 37 shows that the shift is stored low byte first.
    ASSERT_EQ( head + 61, bytes.array.nb_elements );
    // The box's three padding bytes are zero.
    const std::vector<uint8_t> all = bytes.Bytes();
    EXPECT_EQ( 0, all[ head + 34 ] | all[ head + 35 ] | all[ head + 36 ] );
    EXPECT_EQ( 0, all[ head + 33 ] ) << "is_valid false";
    EXPECT_EQ( 1, all[ head + 12 ] ) << "under_hover";
    EXPECT_EQ( 10, all[ head + 37 ] ) << "x shift after the box";

    shown_control_t b;
    shown_control_tInit( &b );
    ASSERT_EQ( SUCCESS, shown_control_tCreate( &b ) );
    int32_t cursor = 0;
    bool valid = true;
    // Deserialisation must stop exactly at the end of the record and rebuild a control equal to
    // the original, field for field.
    ASSERT_EQ( SUCCESS, shown_control_tDeserialize( &b, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( head + 61, cursor );
    EXPECT_TRUE( shown_control_tIsEqual( &a, &b ) );
    shown_control_t c;
    shown_control_tInit( &c );
    ASSERT_EQ( SUCCESS, shown_control_tCreate( &c ) );
    ASSERT_EQ( SUCCESS, shown_control_tCopy( &c, &a ) );
    EXPECT_TRUE( shown_control_tIsEqual( &a, &c ) );
    // Changing one coordinate of the copied box must make the equality check fail.
    c.bbox_ref_abs.y_max = 0;
    EXPECT_FALSE( shown_control_tIsEqual( &a, &c ) );
    shown_control_tDestroy( &c );
    shown_control_tDestroy( &b );

    // Every prefix that stops short of the full record, from the bare definition up to 60 runtime
    // bytes, is still read with SUCCESS. The shortfall is reported only through the valid flag.
    for ( int32_t cut = 0; cut < 61; cut++ ) {
        SCOPED_TRACE( cut );
        ByteArray part( std::vector<uint8_t>( all.begin(), all.begin() + head + cut ) );
        shown_control_t r;
        shown_control_tInit( &r );
        ASSERT_EQ( SUCCESS, shown_control_tCreate( &r ) );
        int32_t at = 0;
        bool ok = true;
        EXPECT_EQ( SUCCESS, shown_control_tDeserialize( &r, &part.array, &at, &ok ) );
        EXPECT_FALSE( ok );
        shown_control_tDestroy( &r );
    }
    // The memory size is the definition's own memory size plus the rest of the shown record beyond
    // the embedded definition struct.
    EXPECT_EQ( control_definition_tMemorySize( &a.definition ) + (int32_t)sizeof( shown_control_t ) -
                   (int32_t)sizeof( control_definition_t ),
               shown_control_tMemorySize( &a ) );
    shown_control_tDestroy( &a );
}

TEST_F( ShownControlTest, DumpLineOfAFreshLabel ) {
    Def label( CONTROL_LABEL );
    shown_control_t shown;
    shown_control_tInit( &shown );
    ASSERT_EQ( SUCCESS, shown_control_tCreate( &shown ) );
    ASSERT_EQ( SUCCESS, ShownControlCreateFromDefinition( &shown, &label.d ) );
    FILE *file = tmpfile();
    ASSERT_NE( nullptr, file );
    // The dump line is written first and the definition's own dump after it. The file position
    // between them marks where the line ends.
    shown_control_tDumpLine( &shown, file );
    const long line_end = ftell( file );
    control_definition_tDump( &label.d, 0, file );
    const long total = ftell( file );
    rewind( file );
    std::string text( (size_t)total, '\0' );
    ASSERT_EQ( (size_t)total, fread( text.data(), 1, (size_t)total, file ) );
    fclose( file );
    const std::string head = "ST0 HOV:N C0 VOFF:1 SEL:0 HOV:-1 ABS ( 0, 0 ) - ( 1728, 1080 )[Y] // ";
    const std::string definition = text.substr( (size_t)line_end );
    ASSERT_EQ( 0u, text.find( head ) );
    EXPECT_EQ( 0u, definition.find( "LABEL " ) );
    // The line is the runtime head, then the definition's dump, then a newline.
    EXPECT_EQ( head + definition + "\n", text.substr( 0, (size_t)line_end ) );
    shown_control_tDestroy( &shown );
}

// --- What conversion puts right ------------------------------------------------

// One row per normalisation: the value after conversion, then hover, click
// and keys on the control run without stopping the game.
TEST_F( ShownControlTest, ServerDefinitionsAreNormalised ) {
    {
        SCOPED_TRACE( "chosen entry beyond the list" );
        Def list( CONTROL_DROPDOWNLIST, 300, 40 );
        list.Entries( 3 ).Action( "! pick( value )" );
        // Entry 7 lies beyond the three entries, so conversion resets it to 0.
        list.d.selected_entry = 7;
        list.d.selectable = 1;
        Add( list );
        Show();
        shown_control_t *c = At( {} );
        EXPECT_EQ( 0, c->selected_entry );
        EXPECT_EQ( 8, Click( c ) );
        // Up from entry 0 wraps to the last entry, 2, as the next check shows.
        EXPECT_EQ( 0, Keys( c, { VK_UP } ) );
        EXPECT_EQ( 2, c->selected_entry );
        EXPECT_EQ( 6, Keys( c, { VK_RETURN } ) );
        // The leading "!" keeps the command in the client's queue. The chosen entry is prefixed as
        // a number assignment, followed by two spaces and the action without its "!".
        EXPECT_EQ( ( std::vector<std::string>{ "value : number = 2;  pick( value )" } ), Queued() );
        // Emptying the definitions lets the next block's Add start a fresh root.
        MTreeEmpty( &definitions_ );
    }
    {
        SCOPED_TRACE( "negative entry of an empty list" );
        Def list( CONTROL_DROPDOWNLIST, 300, 40 );
        // With no entries, any chosen entry becomes -1, and the controls below still run without
        // producing a commit.
        list.d.selected_entry = -5;
        list.d.selectable = 1;
        Add( list );
        Show();
        shown_control_t *c = At( {} );
        EXPECT_EQ( -1, c->selected_entry );
        EXPECT_EQ( 2, Hover( c ) );
        EXPECT_EQ( 0, Click( c ) );
        // Return and Down on an empty list yield no action, and the list stays selected instead of
        // opening.
        EXPECT_EQ( 0, Keys( c, { VK_RETURN, VK_DOWN } ) );
        EXPECT_EQ( WIDGET_STATE_SELECTED, c->state );
        MTreeEmpty( &definitions_ );
    }
    {
        SCOPED_TRACE( "alignments above 3" );
        Def stack( CONTROL_STACK_HORIZONTAL, 600, 100 );
        stack.d.horizontal_alignment = 4;
        // Any alignment above 3 is reset to 0, including the byte's maximum of 255.
        stack.d.vertical_alignment = 255;
        Add( stack );
        Add( Def( CONTROL_LABEL, 100, 40 ) );
        Show();
        EXPECT_EQ( 0, At( {} )->definition.horizontal_alignment );
        EXPECT_EQ( 0, At( {} )->definition.vertical_alignment );
        MenuLayout( &menu_.tree );
        // The expected 60 is the stack's height of 100 less the label's 40.
        EXPECT_EQ( 60, At( { 0 } )->definition.y_ref );
        MTreeEmpty( &definitions_ );
    }
    {
        SCOPED_TRACE( "both state flags: distribution only" );
        // Inside a distributing stack, so that falling through would have
        // somewhere to go.
        Def outer( CONTROL_STACK_VERTICAL, 600, 300 );
        outer.d.state_distribute = 1;
        Add( outer );
        Def stack( CONTROL_STACK_HORIZONTAL, 600, 100 );
        stack.d.state_fallthrough = 1;
        stack.d.state_distribute = 1;
        stack.d.selectable = 1;
        Add( stack, true );
        Add( Def( CONTROL_LABEL, 100, 40 ) );
        End();
        Show();
        shown_control_t *row = At( { 0 } );
        EXPECT_EQ( 0, row->definition.state_fallthrough );
        EXPECT_EQ( 1, row->definition.state_distribute );
        // Hovering the row selects its child label while the outer stack stays idle, so the row
        // distributes its state but does not pass it upward.
        EXPECT_EQ( 2, Hover( row ) );
        EXPECT_EQ( WIDGET_STATE_SELECTED, At( { 0, 0 } )->state );
        EXPECT_EQ( WIDGET_STATE_IDLE, At( {} )->state );
        EXPECT_EQ( 1, Leave( row ) );
        EXPECT_EQ( WIDGET_STATE_IDLE, At( { 0, 0 } )->state );
        MTreeEmpty( &definitions_ );
    }
    {
        SCOPED_TRACE( "falling through without a distributing ancestor" );
        Def stack( CONTROL_STACK_VERTICAL, 600, 100 );
        Add( stack );
        Def label( CONTROL_LABEL );
        label.d.state_fallthrough = 1;
        label.d.selectable = 1;
        Add( label );
        Show();
        shown_control_t *c = At( { 0 } );
        // With no distributing stack above it, the label's fallthrough flag is cleared, and
        // hovering it selects only the label itself.
        EXPECT_EQ( 0, c->definition.state_fallthrough );
        EXPECT_EQ( 2, Hover( c ) );
        EXPECT_EQ( WIDGET_STATE_SELECTED, c->state );
        EXPECT_EQ( WIDGET_STATE_IDLE, At( {} )->state );
        EXPECT_EQ( 1, Leave( c ) );
        EXPECT_EQ( 0, Click( c ) );
        EXPECT_EQ( 0, Keys( c, { VK_RETURN } ) );
        MTreeEmpty( &definitions_ );
    }
    {
        SCOPED_TRACE( "drag mask without a drag action, drop zone without a drop action" );
        Def button( CONTROL_BUTTON );
        button.d.drag_target_zone_mask = 6;
        button.d.drop_zone_id = 3;
        Add( button );
        Show();
        // A drag mask is cleared when there is no drag action, and a drop zone is cleared when
        // there is no drop action. The second control below keeps both because it has both
        // actions.
        EXPECT_EQ( 0, At( {} )->definition.drag_target_zone_mask );
        EXPECT_EQ( 0, At( {} )->definition.drop_zone_id );
        MTreeEmpty( &definitions_ );
        Def kept( CONTROL_BUTTON );
        kept.d.drag_target_zone_mask = 6;
        kept.d.drop_zone_id = 3;
        EXPECT_EQ( SUCCESS, MStringCopyChars( &kept.d.drag_action, "! drag()" ) );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &kept.d.drop_action, "! drop()" ) );
        Add( kept );
        Show();
        EXPECT_EQ( 6, At( {} )->definition.drag_target_zone_mask );
        EXPECT_EQ( 3, At( {} )->definition.drop_zone_id );
        MTreeEmpty( &definitions_ );
    }
    {
        SCOPED_TRACE( "an edit that falls through, a list that distributes" );
        Def row( CONTROL_STACK_HORIZONTAL, 600, 40 );
        row.d.state_distribute = 1;
        Add( row );
        Def edit( CONTROL_TEXTEDIT, 300, 40 );
        edit.d.state_fallthrough = 1;
        edit.d.selectable = 1;
        Add( edit );
        Def list( CONTROL_DROPDOWNLIST, 300, 40 );
        list.Entries( 2 );
        list.d.state_distribute = 1;
        list.d.selectable = 1;
        Add( list, true );
        Add( Def( CONTROL_LABEL ) );
        End();
        Show();
        shown_control_t *e = At( { 0 } );
        shown_control_t *l = At( { 1 } );
        // Inside a distributing row, a text edit loses its fallthrough flag and a dropdown list
        // loses its distribute flag. Each then takes focus on its own and leaves its parent or
        // child idle.
        EXPECT_EQ( 0, e->definition.state_fallthrough );
        EXPECT_EQ( 0, l->definition.state_distribute );
        EXPECT_EQ( 8, Click( e ) );
        EXPECT_EQ( WIDGET_STATE_FOCUSED, e->state );
        EXPECT_EQ( WIDGET_STATE_IDLE, At( {} )->state );
        EXPECT_EQ( 8, Click( l ) );
        EXPECT_EQ( WIDGET_STATE_FOCUSED, l->state );
        EXPECT_EQ( WIDGET_STATE_IDLE, At( { 1, 0 } )->state );
        // Each focused control commits on Return independently of the other.
        EXPECT_EQ( 6, Keys( l, { VK_RETURN } ) );
        EXPECT_EQ( 6, Keys( e, { VK_RETURN } ) );
        MTreeEmpty( &definitions_ );
    }
    // Each kind here is out of range or unused, and conversion turns it into a label. Hover,
    // click, keys and layout must then run on it like on any label.
    for ( int32_t kind : { 0, 4, 19, 29, -1, 1000 } ) {
        SCOPED_TRACE( "kind " + std::to_string( kind ) );
        Def odd( CONTROL_LABEL );
        odd.d.type = kind;
        odd.d.selectable = 1;
        Add( odd );
        Show();
        shown_control_t *c = At( {} );
        EXPECT_EQ( CONTROL_LABEL, c->definition.type );
        EXPECT_EQ( 2, Hover( c ) );
        EXPECT_EQ( 0, Click( c ) );
        EXPECT_EQ( 0, Keys( c, { VK_RETURN } ) );
        MenuLayout( &menu_.tree );
        MTreeEmpty( &definitions_ );
    }
    // Every action in this test began with "!", so nothing may have reached the server.
    EXPECT_TRUE( ServerCommands().empty() );
}

// --- States ---------------------------------------------------------------------

TEST_F( ShownControlTest, HoverSelectsAndLeavingReturns ) {
    Def stack( CONTROL_STACK_VERTICAL, 600, 400 );
    Add( stack );
    Def button( CONTROL_BUTTON );
    button.Action( "$ game_save" );
    button.d.selectable = 1;
    Add( button );
    Def off( CONTROL_BUTTON );
    off.d.selectable = 1;
    off.d.enabled = 0;
    Add( off );
    Add( Def( CONTROL_LABEL ) );
    Show();
    EXPECT_EQ( 2, Hover( At( { 0 } ) ) );
    EXPECT_EQ( WIDGET_STATE_SELECTED, At( { 0 } )->state );
    // Hovering a control that is already selected changes nothing, so it returns 0.
    EXPECT_EQ( 0, Hover( At( { 0 } ) ) );
    EXPECT_EQ( 1, Leave( At( { 0 } ) ) );
    EXPECT_EQ( WIDGET_STATE_IDLE, At( { 0 } )->state );
    EXPECT_EQ( 0, Hover( At( { 1 } ) ) ) << "disabled";
    EXPECT_EQ( WIDGET_STATE_IDLE, At( { 1 } )->state );
    EXPECT_EQ( 0, Hover( At( { 2 } ) ) ) << "not selectable";
    EXPECT_EQ( WIDGET_STATE_IDLE, At( { 2 } )->state );
    EXPECT_EQ( 0, Click( At( { 1 } ) ) ) << "a disabled button sends nothing";
    // Clicking the enabled button returns 0 and sets it back to idle. Its "$" action is sent to
    // the server with the "$" kept, as the next check shows.
    EXPECT_EQ( 0, Click( At( { 0 } ) ) );
    EXPECT_EQ( WIDGET_STATE_IDLE, At( { 0 } )->state );
    EXPECT_EQ( ( std::vector<std::string>{ "$ game_save" } ), ServerCommands() );
}

// A row that distributes, holding a stack and a label that fall through: the
// pointer over the label lights the whole row.
TEST_F( ShownControlTest, FallingThroughLabelSelectsItsGroup ) {
    Def outer( CONTROL_STACK_VERTICAL, 600, 400 );
    Add( outer );
    Def row( CONTROL_STACK_HORIZONTAL, 600, 40 );
    row.d.state_distribute = 1;
    Add( row, true );
    Def icon( CONTROL_IMAGE, 40, 40 );
    icon.d.state_fallthrough = 1;
    Add( icon );
    Def label( CONTROL_LABEL, 300, 40 );
    label.d.state_fallthrough = 1;
    label.d.selectable = 1;
    Add( label );
    End();
    Add( Def( CONTROL_LABEL ) );
    Show();
    // The topmost control the label falls through to is the distributing row, not the outer stack.
    EXPECT_EQ( At( { 0 } ), MenuGetTopStateFallthroughControl( At( { 0, 1 } ) ) );
    EXPECT_EQ( 2, Hover( At( { 0, 1 } ) ) );
    for ( std::vector<int32_t> path : { std::vector<int32_t>{ 0 }, { 0, 0 }, { 0, 1 } } ) {
        // The icon is not selectable, but it falls through into the row and is selected together
        // with it.
        EXPECT_EQ( WIDGET_STATE_SELECTED, At( path )->state ) << path.size();
    }
    EXPECT_EQ( WIDGET_STATE_IDLE, At( {} )->state );
    EXPECT_EQ( WIDGET_STATE_IDLE, At( { 1 } )->state );
    EXPECT_EQ( 1, Leave( At( { 0, 1 } ) ) );
    for ( std::vector<int32_t> path : { std::vector<int32_t>{ 0 }, { 0, 0 }, { 0, 1 } } ) {
        EXPECT_EQ( WIDGET_STATE_IDLE, At( path )->state ) << path.size();
    }
}

TEST_F( ShownControlTest, TextEditFocusAndKeys ) {
    Def edit( CONTROL_TEXTEDIT );
    edit.SetText( "abc" ).Action( "! named( value )" );
    edit.d.selectable = 1;
    Add( edit );
    Show();
    shown_control_t *c = At( {} );
    // The caret position and blink counter are set away from zero, so the click's resets are
    // visible.
    c->cursor_position = 2;
    client.ui_state.caret_blink_counter = 45;
    // A click on an edit that is not yet focused focuses it and puts both the caret and the blink
    // counter back to 0.
    EXPECT_EQ( 8, Click( c ) );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, c->state );
    EXPECT_EQ( 0, c->cursor_position );
    EXPECT_EQ( 0, client.ui_state.caret_blink_counter );
    c->cursor_position = 1;
    EXPECT_EQ( 0, Click( c ) );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, c->state );
    EXPECT_EQ( 1, c->cursor_position ) << "a click on the focused edit leaves the caret";
    // Typing goes through the line editor.
    EXPECT_EQ( 0, Keys( c, {}, 'x' ) );
    EXPECT_EQ( "axbc", Text( c->definition.text ) );
    EXPECT_TRUE( Queued().empty() );
    // Up leaves the edit, sends its value and stays set for the menu.
    EXPECT_EQ( 6, Keys( c, { VK_UP } ) );
    EXPECT_EQ( WIDGET_STATE_SELECTED, c->state );
    // Up stays down in the key table after the edit handles it, while Return and Escape below are
    // cleared once handled.
    EXPECT_EQ( 1, client.keys[ VK_UP ] );
    client.keys[ VK_UP ] = 0;
    EXPECT_EQ( ( std::vector<std::string>{ "value : text = \"axbc\";  named( value )" } ), Queued() );
    // Return on the selected edit focuses it; Escape commits like Return.
    EXPECT_EQ( 9, Keys( c, { VK_RETURN } ) );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, c->state );
    EXPECT_EQ( 0, client.keys[ VK_RETURN ] );
    EXPECT_EQ( 6, Keys( c, { VK_ESCAPE } ) );
    EXPECT_EQ( WIDGET_STATE_SELECTED, c->state );
    EXPECT_EQ( 0, client.keys[ VK_ESCAPE ] );
    EXPECT_EQ( ( std::vector<std::string>{ "value : text = \"axbc\";  named( value )" } ), Queued() );
}

TEST_F( ShownControlTest, DropDownListKeysAndClicks ) {
    Def list( CONTROL_DROPDOWNLIST, 300, 40 );
    list.Entries( 3 ).Action( "! property_seti( \"video_frequency_index\", value ); menu_options();" );
    list.d.selected_entry = 2;
    list.d.selectable = 1;
    Add( list );
    Show();
    shown_control_t *c = At( {} );
    EXPECT_EQ( 2, Hover( c ) );
    // On a selected list, Return opens it for choosing without committing.
    EXPECT_EQ( 9, Keys( c, { VK_RETURN } ) );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, c->state );
    // Down from the last entry, 2, wraps to 0.
    EXPECT_EQ( 0, Keys( c, { VK_DOWN } ) );
    EXPECT_EQ( 0, c->selected_entry ) << "Down from the last wraps";
    EXPECT_EQ( 0, Keys( c, { VK_UP } ) );
    EXPECT_EQ( 2, c->selected_entry ) << "Up from 0 wraps";
    EXPECT_TRUE( Queued().empty() );
    // Escape commits the entry exactly as Return does.
    EXPECT_EQ( 6, Keys( c, { VK_ESCAPE } ) );
    EXPECT_EQ( WIDGET_STATE_SELECTED, c->state );
    EXPECT_EQ( ( std::vector<std::string>{
                   "value : number = 2;  property_seti( \"video_frequency_index\", value ); menu_options();" } ),
               Queued() );
    // Opened by a click, the pointer on the third row (rows of 40 downward
    // from the control's own place: y -41 to -80 is row 2).
    EXPECT_EQ( 9, Click( c ) );
    EXPECT_EQ( -1, c->entry_under_hover );
    // The hovered row number is computed from the pointer's y coordinate alone. A y of 39 still
    // falls on row 0, and both -41 and -80 fall on row 2.
    EXPECT_EQ( 0, Hover( c, 10, -80 ) );
    EXPECT_EQ( 2, c->entry_under_hover );
    EXPECT_EQ( 0, Hover( c, 10, 39 ) );
    EXPECT_EQ( 0, c->entry_under_hover );
    EXPECT_EQ( 0, Hover( c, 10, -41 ) );
    EXPECT_EQ( 2, c->entry_under_hover );
    // The chosen entry is overwritten directly so that the click's commit can be told apart: it
    // must take the hovered row 2, not the stored 0.
    c->selected_entry = 0;
    EXPECT_EQ( 6, Click( c ) );
    EXPECT_EQ( 2, c->selected_entry );
    EXPECT_EQ( WIDGET_STATE_SELECTED, c->state );
    EXPECT_EQ( ( std::vector<std::string>{
                   "value : number = 2;  property_seti( \"video_frequency_index\", value ); menu_options();" } ),
               Queued() );
    // Opened by the keyboard, clicked with no row under the pointer: the
    // chosen entry is committed as it stands.
    EXPECT_EQ( 9, Keys( c, { VK_RETURN } ) );
    // Opened by the keyboard with entry 2 chosen, Down wraps the choice to 0.
    EXPECT_EQ( 0, Keys( c, { VK_DOWN } ) );
    EXPECT_EQ( 0, Leave( c ) );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, c->state ) << "leaving leaves the list open";
    EXPECT_EQ( 6, Click( c ) );
    EXPECT_EQ( 0, c->selected_entry );
    EXPECT_EQ( ( std::vector<std::string>{
                   "value : number = 0;  property_seti( \"video_frequency_index\", value ); menu_options();" } ),
               Queued() );
    // All of this list's commands began with "!", so none reached the server.
    EXPECT_TRUE( ServerCommands().empty() );
}

// --- Commands and numbers ---------------------------------------------------------

TEST_F( ShownControlTest, TextEditCommands ) {
    struct Case {
        const char *action;
        const char *text;
        // A case sets either queued or sent, never both: a "!" action goes to the client's queue
        // and any other action goes to the server.
        const char *queued;  // or
        const char *sent;
    } cases[] = {
        { "! property_sets( \"feedback_text\", value )", "hi", "value : text = \"hi\";  property_sets( \"feedback_text\", value )",
          nullptr },
        { "! say( value )", "a\"b\\c", "value : text = \"a\\\"b\\\\c\";  say( value )", nullptr },
        { "$ name( value )", "x", nullptr, "$value : text = \"x\";  name( value )" },
        { "plain( value )", "", nullptr, "value : text = \"\"; plain( value )" },
    };
    for ( const Case &test : cases ) {
        SCOPED_TRACE( test.action );
        Def edit( CONTROL_TEXTEDIT );
        edit.SetText( test.text ).Action( test.action );
        Add( edit );
        Show();
        shown_control_t *c = At( {} );
        EXPECT_EQ( 8, Click( c ) );
        EXPECT_EQ( 6, Keys( c, { VK_RETURN } ) );
        if ( test.queued != nullptr ) {
            EXPECT_EQ( ( std::vector<std::string>{ test.queued } ), Queued() );
            EXPECT_TRUE( ServerCommands().empty() );
        } else {
            EXPECT_TRUE( Queued().empty() );
            EXPECT_EQ( ( std::vector<std::string>{ test.sent } ), ServerCommands() );
        }
        MTreeEmpty( &definitions_ );
    }
}

TEST_F( ShownControlTest, NumericEditsOnLeaving ) {
    struct Case {
        const char *name;
        uint8_t has_range;
        uint8_t decimals;
        const char *text;
        const char *after;
    } cases[] = {
        { "above the range", 1, 0, "250", "100" },
        { "below the range", 1, 0, "-3.7", "0" },
        { "number then rubbish", 1, 0, "12-3", "12" },
        { "within the range", 1, 0, "42.9", "42" },
        { "letters", 0, 2, "abc", "0.00" },
        { "nan", 0, 2, "nan", "0.00" },
        { "infinity", 0, 2, "-inf", "0.00" },
        { "beyond int32", 0, 0, "1e12", "2147483647" },
        { "below int32", 0, 0, "-1e12", "-2147483648" },
        { "blank then number", 0, 2, "  7.5x", "7.50" },
    };
    for ( const Case &test : cases ) {
        SCOPED_TRACE( test.name );
        Def edit( CONTROL_TEXTEDIT );
        edit.SetText( test.text ).Action( "! set( value )" );
        edit.d.enforce_numeric = 1;
        edit.d.has_range = test.has_range;
        edit.d.range_min = test.has_range ? 0.0 : -2147483647.0;
        edit.d.range_max = test.has_range ? 100.0 : 2147483647.0;
        edit.d.nb_decimals = test.decimals;
        Add( edit );
        Show();
        shown_control_t *c = At( {} );
        EXPECT_EQ( 8, Click( c ) );
        // The caret is placed at the end of the typed text, so the check below catches a caret
        // left beyond a shorter rewritten value, as when "12-3" becomes "12".
        c->cursor_position = c->definition.text.len;
        // Escape commits the rewritten text exactly as Return would.
        EXPECT_EQ( 6, Keys( c, { VK_ESCAPE } ) );
        EXPECT_EQ( test.after, Text( c->definition.text ) );
        EXPECT_LE( c->cursor_position, c->definition.text.len );
        EXPECT_EQ( ( std::vector<std::string>{ std::string( "value : text = \"" ) + test.after + "\";  set( value )" } ),
                   Queued() );
        MTreeEmpty( &definitions_ );
    }
}

// What a numeric edit lets the player type, through the control's keys.
TEST_F( ShownControlTest, NumericEditTyping ) {
    struct Case {
        const char *name;
        uint8_t has_range;
        double range_min;
        uint8_t decimals;
        int32_t typed;
        const char *after;
    } cases[] = {
        { "letter refused", 0, 0.0, 2, 'x', "" },
        { "minus refused from 0", 1, 0.0, 0, '-', "" },
        { "minus taken from -10", 1, -10.0, 0, '-', "-" },
        { "point refused without decimals", 0, 0.0, 0, '.', "" },
        { "point taken with decimals", 0, 0.0, 1, '.', "." },
        { "digit", 1, 0.0, 0, '5', "5" },
    };
    for ( const Case &test : cases ) {
        SCOPED_TRACE( test.name );
        Def edit( CONTROL_TEXTEDIT );
        edit.d.enforce_numeric = 1;
        edit.d.has_range = test.has_range;
        edit.d.range_min = test.range_min;
        edit.d.range_max = 100.0;
        edit.d.nb_decimals = test.decimals;
        Add( edit );
        Show();
        shown_control_t *c = At( {} );
        EXPECT_EQ( 8, Click( c ) );
        // Q stands for any other key down in the same frame.
        EXPECT_EQ( 0, Keys( c, { 'Q' }, test.typed ) );
        EXPECT_EQ( test.after, Text( c->definition.text ) );
        // Both the key table and the typed character are reset after the keys are processed,
        // whether the character was accepted or refused.
        EXPECT_EQ( 0, client.keys[ (uint8_t)'Q' ] ) << "the key table is cleared";
        EXPECT_EQ( 0, client.typed_character );
        MTreeEmpty( &definitions_ );
    }
}

}  // namespace
