// Shown menus on the global client: the text-entry menu, rebuilds that keep
// the scroll of numbered containers, the clamp, hover from window pixels,
// keyboard stops, hit tests, number steps (their commands read on the server
// end), and the record's copy and bytes with its references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c_main.h"
#include "c_menu.h"
#include "c_screen_ref.h"
#include "c_shown_control.h"
#include "c_ui_state.h"
#include "cs_control_definition.h"
#include "cs_marray_uint8.h"
#include "cs_menu_definition.h"
#include "cs_mutex_array.h"
#include "test_client_support.h"
#include "test_control_definition.h"
#include "test_support.h"

namespace {

// Builds a std::string from an MString by its length, so no terminator is needed. An empty MString
// gives "" without reading its text pointer.
std::string Text( const MString &s ) { return std::string( s.len > 0 ? MStringText( &s ) : "", s.len ); }


// Every comparison with current_node or with a pick result goes through this, because the menu
// functions hand back tree nodes while the helpers hold shown controls.
MTreeNode *NodeOf( const shown_control_t *control ) { return MenuNodeOfControl( control ); }

// Each test builds a menu_definition_t in def_ and copies it into the global client's shown menu.
// It then drives that menu with pointer, key and action calls. The server half of the base fixture
// collects any commands the client sends, so ServerCommands can check what an action produced.
class MenuTest : public ClientWithServerTest {
  protected:
    void SetUp() override {
        ClientWithServerTest::SetUp();
        // If the base setup failed fatally, the definition and the screen reference are left as
        // they are and the test stops.
        if ( HasFatalFailure() ) {
            return;
        }
        menu_definition_tInit( &def_ );
        menu_definition_tCreate( &def_ );
        ScreenRefInit( &screen_ );
        // 1920 x 1080 makes one reference unit one window pixel, which the y flip in Pointer
        // relies on.
        ScreenRefUpdate( &screen_, 1920, 1080 );
    }
    void TearDown() override {
        // The definition is destroyed before the base fixture tears the client down.
        menu_definition_tDestroy( &def_ );
        ClientWithServerTest::TearDown();
    }

    // All helpers act on the one menu held in client.ui_state, so a later Show replaces the
    // earlier tree.
    menu_t *Menu() { return &client.ui_state.menu; }

    // Starts a new definition (is_update as given).
    void Begin( bool update = false ) {
        // The definition is emptied first because def_ is reused across table rows and across
        // several menus in one test.
        MenuDefinitionEmpty( &def_ );
        def_.is_update = update ? 1 : 0;
    }
    // Adds under the current definition node; a container added with enter
    // becomes current, End leaves it.
    void Add( const Def &def, bool enter = false ) {
        // The new definition goes under the current node. The entering step below takes the
        // current node's last child to be the one just inserted.
        ASSERT_EQ( SUCCESS, MTreeInsert( &def_.tree, &def.d ) );
        MTreeNode *current = def_.tree.current_node;
        if ( enter && current->nb_children > 0 ) {
            void *data = MTreeNodeGetDataForChildNode( &def_.tree, current, current->nb_children - 1 );
            // The node header is taken to sit directly before its data, so stepping back sizeof(
            // MTreeNode ) from the child's data gives the child node. That node becomes current,
            // so the following Adds nest inside it.
            def_.tree.current_node = (MTreeNode *)( (uint8_t *)data - sizeof( MTreeNode ) );
        }
    }
    void End() {
        bool moved = false;
        // Moves the current node up one level so the next Add is a sibling of the container just
        // closed. Whether it moved is not checked.
        MTreeSetCurrentToParent( &def_.tree, &moved );
    }
    // A free root stack over the whole used area: its children stay where
    // they are put.
    void Root() { Add( Def( CONTROL_STACK_FREE, 0, 0, 1728, 1080 ) ); }
    // A scrollable vertical stack 400 x 300 at (100, 100), numbered id, whose
    // children (labels of the given heights) stand 20 apart.
    void AddScroller( int32_t id, std::vector<int16_t> children ) {
        // Children use -1 for x and y, so the vertical stack places them itself. For example,
        // heights 190 and 190 take 190 + 20 + 190 = 400 of the 300-high box.
        Def stack( CONTROL_STACK_VERTICAL, 100, 100, 400, 300 );
        stack.Id( id );
        stack.d.scrollable = 1;
        Add( stack, true );
        for ( int16_t height : children ) {
            Add( Def( CONTROL_LABEL, -1, -1, 300, height ) );
        }
        // Leaves the stack, so a second AddScroller call adds a sibling under the root rather than
        // a child of the first stack.
        End();
    }
    void Show() {
        // Copies the definition into the shown menu. current_node is then cleared so every test
        // starts with nothing current, which the "nothing current" keyboard cases depend on.
        ASSERT_EQ( SUCCESS, MenuCopyFromDefinition( Menu(), &def_ ) ) << ErrorText();
        Menu()->tree.current_node = nullptr;
    }
    // An empty path gives the root. Each index picks that child's data, which NodeOf turns back
    // into a node for the next step.
    shown_control_t *At( std::vector<int32_t> path ) {
        MTree *tree = &Menu()->tree;
        MTreeNode *node = tree->root;
        for ( int32_t index : path ) {
            node = NodeOf( (shown_control_t *)MTreeNodeGetDataForChildNode( tree, node, index ) );
        }
        return (shown_control_t *)MTreeNodeGetData( node );
    }
    // The control's bottom-left corner in reference units, as shown.
    std::pair<int, int> Absolute( std::vector<int32_t> path ) {
        // Sums the x_ref and y_ref of the root and of each ancestor down to the control. Each
        // ancestor's vertical_offset_ref is subtracted, but the control's own is not, because an
        // offset moves a container's children and not the container itself. For example, a root at
        // (40, 722) holding a child at (55, 196) gives (95, 918).
        int x = 0;
        int y = 0;
        for ( size_t n = 0; n <= path.size(); n++ ) {
            const shown_control_t *c = At( std::vector<int32_t>( path.begin(), path.begin() + n ) );
            x += c->definition.x_ref;
            y += c->definition.y_ref;
            if ( n < path.size() ) {
                y -= c->vertical_offset_ref;
            }
        }
        return { x, y };
    }
    // The pointer at a reference point (window pixels at 1920 x 1080: one
    // unit a pixel, y downward).
    void Pointer( int x_ref, int y_ref ) {
        // Window rows count down from the top, so reference y 125 becomes pixel row 1079 - 125 =
        // 954. x passes through unchanged.
        ASSERT_EQ( SUCCESS, MenuUpdateHover( Menu(), x_ref, 1079 - y_ref, &screen_ ) ) << ErrorText();
    }
    // forward true is Down and false is Up; the call must succeed.
    void Tab( bool forward ) { ASSERT_EQ( SUCCESS, MenuTabStop( Menu(), forward ) ) << ErrorText(); }
    // Commands that reached the server since the last call.
    std::vector<std::string> ServerCommands() {
        // The server is pumped so that messages the client has already sent are received before
        // they are read.
        server_.Pump( 3 );
        std::vector<std::string> texts;
        for ( const ReceivedMessage &message : server_.Received() ) {
            const std::vector<uint8_t> &bytes = message.bytes;
            EXPECT_GE( bytes.size(), 5u );
            // The first four bytes, read little-endian, must be the command message type.
            EXPECT_EQ( MArrayUint8LoadLE( bytes.data(), 4 ), (uint64_t)CLIENT_MESSAGE_COMMAND );
            // The text starts after the four type bytes. The count size - 5 leaves out those four
            // bytes and the final byte.
            texts.emplace_back( (const char *)bytes.data() + 4, bytes.size() - 5 );
        }
        // The received messages are dropped, so the next call returns only commands sent after
        // this one.
        server_.Forget();
        return texts;
    }

    // Rebuilt by Begin and the Add calls, and destroyed in TearDown.
    menu_definition_t def_;
    screen_ref_t screen_;
};

// --- The text-entry menu ----------------------------------------------------------

TEST_F( MenuTest, TextEntryMenuShape ) {
    // Builds the built-in text-entry definition in client.ui_state, which the rest of the test
    // reads directly.
    ASSERT_EQ( SUCCESS, MenuStaticCreate() ) << ErrorText();
    const menu_definition_t *definition = &client.ui_state.text_entry_definition;
    EXPECT_EQ( 0, definition->is_update );
    ASSERT_NE( nullptr, definition->tree.root );
    ASSERT_EQ( 3, definition->tree.root->nb_children ) << "the edit, OK and Cancel";
    struct Row {
        int32_t type;
        const char *text;
        const char *action;
        int width, height;
    };
    const Row rows[] = {
        { CONTROL_TEXTEDIT, "", "!menu_ok", 450, 58 },
        { CONTROL_BUTTON, "OK", "!menu_ok", 500, 58 },
        { CONTROL_BUTTON, "Cancel", "!menu_cancel", 500, 58 },
    };
    // Each child of the definition's root is checked against the table in order: type, text,
    // action and size.
    for ( int32_t i = 0; i < 3; i++ ) {
        SCOPED_TRACE( i );
        const control_definition_t *c =
            (const control_definition_t *)MTreeNodeGetDataForChildNode( &definition->tree, definition->tree.root, i );
        EXPECT_EQ( rows[ i ].type, c->type );
        EXPECT_EQ( rows[ i ].text, Text( c->text ) );
        EXPECT_EQ( rows[ i ].action, Text( c->action ) );
        EXPECT_EQ( rows[ i ].width, c->width_ref );
        EXPECT_EQ( rows[ i ].height, c->height_ref );
    }

    MString name;
    MStringInit( &name );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &name, "Ysolde" ) );
    // The name goes into the edit of the definition, not of any shown menu. The copy below
    // therefore shows it.
    ASSERT_EQ( SUCCESS, MenuSetText( &name ) );
    // Set before the rebuild because the rebuild leaves standard_id as it finds it.
    Menu()->standard_id = MENU_STD_TEXT_ENTRY;
    ASSERT_EQ( SUCCESS, MenuCopyFromDefinition2( Menu(), definition ) ) << ErrorText();
    EXPECT_EQ( MENU_STD_TEXT_ENTRY, Menu()->standard_id ) << "the rebuild leaves standard_id alone";
    // The root is shown at 560 x 294 reference units.
    EXPECT_EQ( 560, At( {} )->definition.width_ref );
    EXPECT_EQ( 294, At( {} )->definition.height_ref );
    EXPECT_EQ( std::make_pair( 40, 722 ), Absolute( {} ) );
    EXPECT_EQ( std::make_pair( 95, 918 ), Absolute( { 0 } ) );
    // The OK and Cancel buttons stand 78 apart: their height of 58 plus a gap of 20, as 840 - 762
    // shows.
    EXPECT_EQ( std::make_pair( 70, 840 ), Absolute( { 1 } ) );
    EXPECT_EQ( std::make_pair( 70, 762 ), Absolute( { 2 } ) );
    EXPECT_EQ( "Ysolde", Text( At( { 0 } )->definition.text ) );

    // What the player typed comes out of the shown menu, not the definition.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &At( { 0 } )->definition.text, "Ysolde the Grey" ) );
    ASSERT_EQ( SUCCESS, MenuCopyText( Menu(), &name ) );
    EXPECT_EQ( "Ysolde the Grey", Text( name ) );
    // Nothing empties the edit; a text replaces it whole.
    ASSERT_EQ( SUCCESS, MenuSetText( nullptr ) );
    const control_definition_t *edit = (const control_definition_t *)MTreeNodeGetDataForChildNode(
        &definition->tree, definition->tree.root, TEXTEDIT_IDX );
    EXPECT_EQ( "", Text( edit->text ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &name, "Al" ) );
    ASSERT_EQ( SUCCESS, MenuSetText( &name ) );
    EXPECT_EQ( "Al", Text( edit->text ) );
    MStringDestroy( &name );
}

// --- Rebuilds and the clamp ---------------------------------------------------------

TEST_F( MenuTest, UpdatesKeepTheOffsetsOfNumberedContainers ) {
    // Each row shows one menu with a scroller numbered old_id and sets its offset. It then
    // rebuilds with new_id and new_children, as an update or as a fresh showing, and expects the
    // given offset.
    struct Row {
        const char *fault;
        int32_t old_id;
        int32_t old_offset;
        bool update;
        int32_t new_id;
        std::vector<int16_t> new_children;
        int32_t expected;
    };
    // 190 + 20 + 190 = 400 in a box of 300: 100 over. 130 + 20 + 130 = 280 fits.
    const std::vector<Row> rows = {
        { "an overflow of 100 clamps -300 to -100", 5, -300, true, 5, { 190, 190 }, -100 },
        { "an offset within the room is kept", 5, -50, true, 5, { 190, 190 }, -50 },
        { "content that fits starts at the top", 5, -300, true, 5, { 130, 130 }, 0 },
        { "a positive offset becomes 0", 5, 7, true, 5, { 190, 190 }, 0 },
        { "id -1 keeps nothing", -1, -50, true, -1, { 190, 190 }, 0 },
        { "an id gone from the new tree is dropped", 5, -50, true, 6, { 190, 190 }, 0 },
        { "a fresh showing keeps nothing", 5, -50, false, 5, { 190, 190 }, 0 },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.fault );
        Begin();
        Root();
        // The old content, 100 + 20 + 100 = 220, fits in the box; the offset is written directly
        // after showing.
        AddScroller( row.old_id, { 100, 100 } );
        Show();
        At( { 0 } )->vertical_offset_ref = row.old_offset;
        // Whatever the pointer and keys did is forgotten by the rebuild.
        Menu()->control_selected = At( { 0, 0 } );
        Menu()->control_under_hover = At( { 0, 1 } );
        Begin( row.update );
        Root();
        AddScroller( row.new_id, row.new_children );
        // MenuCopyFromDefinition is called directly, without Show, so current_node is not reset by
        // the helper.
        ASSERT_EQ( SUCCESS, MenuCopyFromDefinition( Menu(), &def_ ) ) << ErrorText();
        EXPECT_EQ( row.expected, At( { 0 } )->vertical_offset_ref );
        EXPECT_EQ( 0, At( { 0, 0 } )->vertical_offset_ref ) << "an unnumbered child starts at 0";
        EXPECT_EQ( nullptr, Menu()->control_selected );
        EXPECT_EQ( nullptr, Menu()->control_under_hover );
        // After each rebuild, the test expects the scroller's content height to be -1.
        EXPECT_EQ( -1, At( { 0 } )->scrollable_content_height_ref );
    }
}

TEST_F( MenuTest, SameIdTwice ) {
    // Old tree: two containers numbered 5 at -30 then -60; new tree: one, or
    // two of them.
    for ( int32_t new_count : { 1, 2 } ) {
        SCOPED_TRACE( new_count );
        Begin();
        Root();
        // Two old containers share id 5, so which offset survives depends on the order in which
        // they are matched.
        AddScroller( 5, { 100 } );
        AddScroller( 5, { 100 } );
        Show();
        At( { 0 } )->vertical_offset_ref = -30;
        At( { 1 } )->vertical_offset_ref = -60;
        Begin( true );
        Root();
        for ( int32_t i = 0; i < new_count; i++ ) {
            AddScroller( 5, { 190, 190 } );
        }
        ASSERT_EQ( SUCCESS, MenuCopyFromDefinition( Menu(), &def_ ) ) << ErrorText();
        // With offsets -30 and -60 on the old ones, the new first container gets -60. It is
        // clamped to the new overflow of 400 - 300 = 100, so -60 stands.
        EXPECT_EQ( -60, At( { 0 } )->vertical_offset_ref ) << "both land on the first: the later stays";
        if ( new_count == 2 ) {
            EXPECT_EQ( 0, At( { 1 } )->vertical_offset_ref ) << "only the first in pre-order receives it";
        }
    }
}

TEST_F( MenuTest, UpdateToAClosedMenuShowsItFresh ) {
    // The definition is marked as an update while no menu is shown. The copy must still build the
    // tree, and the scroller starts at 0.
    Begin( true );
    Root();
    AddScroller( 5, { 190, 190 } );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &def_.on_open_command, "open" ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &def_.on_close_command, "close" ) );
    ASSERT_EQ( nullptr, Menu()->tree.root );
    ASSERT_EQ( SUCCESS, MenuCopyFromDefinition( Menu(), &def_ ) ) << ErrorText();
    ASSERT_NE( nullptr, Menu()->tree.root );
    EXPECT_EQ( 0, At( { 0 } )->vertical_offset_ref );
    // A menu built from a definition has standard_id -1, unlike the text-entry menu, which sets
    // its own.
    EXPECT_EQ( -1, Menu()->standard_id );
    EXPECT_EQ( "open", Text( Menu()->on_open_command ) );
    EXPECT_EQ( "close", Text( Menu()->on_close_command ) );
}

TEST_F( MenuTest, ClampKeepsTheOffsetWithinTheContent ) {
    struct Row {
        int16_t child;  // three children this high, 20 apart, in a box of 300
        int32_t offset;
        int32_t expected;
    };
    // Three children of 100 with two gaps of 20 give 340 in a 300 box, so the lowest offset is -40
    // and -100 is raised to it. Heights of 80 give 280, which fits, so every offset becomes 0.
    const Row rows[] = {
        { 100, -100, -40 }, { 100, -10, -10 }, { 100, 1, 0 },  // content 340
        { 80, -100, 0 },    { 80, -10, 0 },    { 80, 1, 0 },   // content 280
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( testing::Message() << row.child << " " << row.offset );
        Begin();
        Root();
        AddScroller( -1, { row.child, row.child, row.child } );
        Show();
        At( { 0 } )->vertical_offset_ref = row.offset;
        // Called on its own, the clamp writes the corrected offset back into the container's shown
        // control.
        MenuNodeClampVerticalOffset( Menu(), NodeOf( At( { 0 } ) ) );
        EXPECT_EQ( row.expected, At( { 0 } )->vertical_offset_ref );
    }
}

// --- Hover --------------------------------------------------------------------------

TEST_F( MenuTest, HoverMovesTheSelectionWithThePointer ) {
    Begin();
    Root();
    // A spans 100 to 150 in y and B spans 200 to 250, so y 125 and y 225 land inside each in turn.
    Add( Def( CONTROL_BUTTON, 100, 100, 200, 50 ).Selectable() );  // A
    Add( Def( CONTROL_BUTTON, 100, 200, 200, 50 ).Selectable() );  // B
    Show();
    shown_control_t *a = At( { 0 } );
    shown_control_t *b = At( { 1 } );
    Pointer( 150, 125 );
    EXPECT_EQ( WIDGET_STATE_SELECTED, a->state );
    EXPECT_EQ( a, Menu()->control_selected );
    EXPECT_EQ( a, Menu()->control_under_hover );
    EXPECT_TRUE( a->under_hover );
    // Straight to B between two frames: A leaves before B enters.
    Pointer( 150, 225 );
    EXPECT_EQ( WIDGET_STATE_IDLE, a->state );
    EXPECT_FALSE( a->under_hover );
    EXPECT_EQ( WIDGET_STATE_SELECTED, b->state );
    EXPECT_EQ( b, Menu()->control_selected );
    // The parent of the selection is the root, because both buttons are its direct children.
    EXPECT_EQ( At( {} ), Menu()->control_selected_parent );
    EXPECT_EQ( b, Menu()->control_under_hover );
    EXPECT_EQ( NodeOf( b ), Menu()->tree.current_node );
    // Over the root only: nothing selected.
    Pointer( 600, 600 );
    EXPECT_EQ( WIDGET_STATE_IDLE, b->state );
    EXPECT_EQ( nullptr, Menu()->control_selected );
    EXPECT_EQ( At( {} ), Menu()->control_under_hover );
    // Outside the window.
    Pointer( 150, 225 );
    ASSERT_EQ( b, Menu()->control_selected );
    // A window x of -1 lies outside the window. Selection and hover are both cleared.
    ASSERT_EQ( SUCCESS, MenuUpdateHover( Menu(), -1, 500, &screen_ ) );
    EXPECT_EQ( WIDGET_STATE_IDLE, b->state );
    EXPECT_EQ( nullptr, Menu()->control_selected );
    EXPECT_EQ( nullptr, Menu()->control_under_hover );
    EXPECT_FALSE( b->under_hover );
    // A keyboard selection is dropped when the pointer is elsewhere.
    Tab( true );
    ASSERT_EQ( a, Menu()->control_selected );
    // Moving the pointer over the bare root drops the keyboard's choice as well.
    Pointer( 600, 600 );
    EXPECT_EQ( WIDGET_STATE_IDLE, a->state );
    EXPECT_EQ( nullptr, Menu()->control_selected );
}

TEST_F( MenuTest, EmptyMenuOffersNothing ) {
    ASSERT_EQ( nullptr, Menu()->tree.root );
    // With no tree, hover and the keyboard must both succeed and change nothing.
    ASSERT_EQ( SUCCESS, MenuUpdateHover( Menu(), 100, 100, &screen_ ) );
    EXPECT_EQ( nullptr, Menu()->control_under_hover );
    ASSERT_EQ( SUCCESS, MenuTabStop( Menu(), true ) );
    EXPECT_EQ( nullptr, Menu()->control_selected );
}

// --- Keyboard stops -----------------------------------------------------------------

TEST_F( MenuTest, TabStopsFollowThePreOrder ) {
    // root { S { S1, S2 }, B }; the paths of the selected control after each
    // key, the first key pressed with nothing current.
    struct Row {
        const char *fault;
        bool s2_enabled;
        bool s1_selectable;
        std::vector<bool> keys;  // true: Down
        std::vector<std::vector<int32_t>> selected;
    };
    const std::vector<Row> rows = {
        { "Down walks the pre-order and wraps at the end", true, true,
          { true, true, true, true }, { { 0, 0 }, { 0, 1 }, { 1 }, { 0, 0 } } },
        { "Up from B goes to S2, then S1, and wraps at the start", true, true,
          { true, true, true, false, false, false }, { { 0, 0 }, { 0, 1 }, { 1 }, { 0, 1 }, { 0, 0 }, { 1 } } },
        { "Up with nothing current starts from the root's end", true, true, { false }, { { 1 } } },
        { "a disabled control is passed over", false, true, { true, true, true }, { { 0, 0 }, { 1 }, { 0, 0 } } },
        { "an unselectable control is passed over", true, false, { true, true, false }, { { 0, 1 }, { 1 }, { 0, 1 } } },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.fault );
        Begin();
        Root();
        // The vertical stack is entered so S1 and S2 become its children. End returns to the root
        // for B.
        Add( Def( CONTROL_STACK_VERTICAL, 100, 100, 400, 300 ), true );
        // Selectable takes a flag here, so a false row leaves S1 out of the keyboard's stops.
        Add( Def( CONTROL_BUTTON, -1, -1, 300, 50 ).Selectable( row.s1_selectable ) );
        Def s2( CONTROL_BUTTON, -1, -1, 300, 50 );
        s2.Selectable();
        s2.d.enabled = row.s2_enabled ? 1 : 0;
        Add( s2 );
        End();
        Add( Def( CONTROL_BUTTON, 600, 100, 300, 50 ).Selectable() );
        Show();
        // current_node is cleared by Show, so the first key of each row starts with nothing
        // current.
        for ( size_t i = 0; i < row.keys.size(); i++ ) {
            SCOPED_TRACE( i );
            Tab( row.keys[ i ] );
            shown_control_t *expected = At( row.selected[ i ] );
            EXPECT_EQ( expected, Menu()->control_selected );
            EXPECT_EQ( WIDGET_STATE_SELECTED, expected->state );
            EXPECT_EQ( NodeOf( expected ), Menu()->tree.current_node );
            // Exactly one control is selected.
            int selected = 0;
            // Every stop is scanned so that a key which selects a new control without releasing
            // the old one would be counted.
            for ( std::vector<int32_t> path : { std::vector<int32_t>{ 0, 0 }, { 0, 1 }, { 1 } } ) {
                selected += At( path )->state == WIDGET_STATE_SELECTED;
            }
            EXPECT_EQ( 1, selected );
        }
    }
}

TEST_F( MenuTest, TabStopWithOneOrNoSelectableControl ) {
    Begin();
    Root();
    Add( Def( CONTROL_LABEL, 100, 100, 300, 50 ) );
    Add( Def( CONTROL_BUTTON, 100, 200, 300, 50 ).Selectable() );
    Show();
    // With one selectable control, Down, Down and Up all land on it and keep it selected.
    for ( bool forward : { true, true, false } ) {
        Tab( forward );
        EXPECT_EQ( At( { 1 } ), Menu()->control_selected );
        EXPECT_EQ( WIDGET_STATE_SELECTED, At( { 1 } )->state );
    }
    Begin();
    Root();
    Add( Def( CONTROL_LABEL, 100, 100, 300, 50 ) );
    Add( Def( CONTROL_LABEL, 100, 200, 300, 50 ) );
    Show();
    // With only labels, neither key selects anything, and both labels stay idle.
    for ( bool forward : { true, false } ) {
        Tab( forward );
        EXPECT_EQ( nullptr, Menu()->control_selected );
        EXPECT_EQ( WIDGET_STATE_IDLE, At( { 0 } )->state );
        EXPECT_EQ( WIDGET_STATE_IDLE, At( { 1 } )->state );
    }
}

// A focused edit that the keyboard leaves commits and runs its action.
TEST_F( MenuTest, TabStopLeavingAFocusedEditCommitsIt ) {
    Begin();
    Root();
    Add( Def( CONTROL_TEXTEDIT, 100, 100, 300, 50 ).Selectable().Action( "$name( value )" ).SetText( "Bo" ) );
    Add( Def( CONTROL_BUTTON, 100, 200, 300, 50 ).Selectable() );
    Show();
    shown_control_t *edit = At( { 0 } );
    // ShownControlOnClick reports through bits what the click asks for. MenuAction then applies
    // those bits, with the root as the parent.
    int32_t bits = 0;
    ASSERT_EQ( SUCCESS, ShownControlOnClick( Menu(), edit, &bits ) );
    ASSERT_EQ( SUCCESS, MenuAction( Menu(), edit, At( {} ), bits ) );
    ASSERT_EQ( edit, Menu()->control_focused );
    // Focusing the edit also makes its node current, which the keyboard starts from.
    ASSERT_EQ( NodeOf( edit ), Menu()->tree.current_node );
    Tab( true );
    EXPECT_EQ( WIDGET_STATE_IDLE, edit->state );
    EXPECT_EQ( nullptr, Menu()->control_focused );
    EXPECT_EQ( At( { 1 } ), Menu()->control_selected );
    // Leaving the edit sends its action once, with a binding of value to the edit's text placed
    // after the leading $. Here "Bo" gives "$value : text = \"Bo\"; name( value )".
    EXPECT_EQ( std::vector<std::string>( { "$value : text = \"Bo\"; name( value )" } ), ServerCommands() );
}

// --- Actions ------------------------------------------------------------------------

TEST_F( MenuTest, FocusMovingToAnotherEditCommitsTheFirst ) {
    Begin();
    Root();
    Add( Def( CONTROL_TEXTEDIT, 100, 100, 300, 50 ).Selectable().Action( "$first( value )" ).SetText( "1" ) );
    Add( Def( CONTROL_TEXTEDIT, 100, 200, 300, 50 ).Selectable().Action( "$second( value )" ).SetText( "2" ) );
    Show();
    // Both edits are clicked in turn. The second focus releases the first, which sends the first
    // edit's action.
    for ( int32_t i : { 0, 1 } ) {
        int32_t bits = 0;
        ASSERT_EQ( SUCCESS, ShownControlOnClick( Menu(), At( { i } ), &bits ) );
        // A click on an edit asks for focus and nothing else.
        ASSERT_EQ( MENU_ACTION_FOCUS, bits );
        ASSERT_EQ( SUCCESS, MenuAction( Menu(), At( { i } ), At( {} ), bits ) );
    }
    EXPECT_EQ( WIDGET_STATE_IDLE, At( { 0 } )->state );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, At( { 1 } )->state );
    EXPECT_EQ( At( { 1 } ), Menu()->control_focused );
    // Only the first edit has been left, so its action alone reaches the server, carrying its text
    // "1".
    EXPECT_EQ( std::vector<std::string>( { "$value : text = \"1\"; first( value )" } ), ServerCommands() );
    // Clearing bits move nothing themselves.
    ASSERT_EQ( SUCCESS, MenuAction( Menu(), At( { 1 } ), At( {} ), MENU_ACTION_UNFOCUS ) );
    EXPECT_EQ( nullptr, Menu()->control_focused );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, At( { 1 } )->state );
    EXPECT_TRUE( ServerCommands().empty() );
}

// --- Hit tests ----------------------------------------------------------------------

TEST_F( MenuTest, AnOpenListCoversItsRows ) {
    Begin();
    Root();
    // The list's box covers y 500 to 557, with three entries.
    Add( Def( CONTROL_DROPDOWNLIST, 500, 500, 300, 58 ).Selectable().Entries( 3 ) );
    // The button covers y 400 to 457, which the open list's rows overlap.
    Add( Def( CONTROL_BUTTON, 500, 400, 300, 58 ).Selectable() );  // under the open rows
    Show();
    shown_control_t *list = At( { 0 } );
    int32_t bits = 0;
    // The click and action open the list, and the list then reports the FOCUSED state.
    ASSERT_EQ( SUCCESS, ShownControlOnClick( Menu(), list, &bits ) );
    ASSERT_EQ( SUCCESS, MenuAction( Menu(), list, At( {} ), bits ) );
    ASSERT_EQ( WIDGET_STATE_FOCUSED, list->state );
    struct Row {
        int local_y;
        bool on_list;
    };
    // Local y is measured from the list's corner. The open list is expected to answer from -62
    // through 57, which is its box of 58 plus 62 below it; -63 and 58 fall outside.
    const Row rows[] = { { -63, false }, { -62, true }, { 17, true }, { 57, true }, { 58, false } };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.local_y );
        int16_t lx = -1000;
        int16_t ly = -1000;
        // x 510 lies 10 inside the list, so the local x returned is 10.
        MTreeNode *found = MenuNodeCoordPick( Menu(), Menu()->tree.root, 510, (int16_t)( 500 + row.local_y ), &lx, &ly,
                                              MENU_PICK_OPEN_DROPDOWN );
        EXPECT_EQ( row.on_list ? NodeOf( list ) : nullptr, found );
        if ( row.on_list ) {
            EXPECT_EQ( 10, lx );
            EXPECT_EQ( row.local_y, ly );
        }
    }
    // The pointer on the second row.
    Pointer( 510, 517 );
    EXPECT_EQ( 1, list->entry_under_hover );
    EXPECT_EQ( list, Menu()->control_under_hover );
    // Over the button below where the open rows cover it: the third row.
    Pointer( 510, 445 );
    EXPECT_EQ( list, Menu()->control_under_hover );
    EXPECT_EQ( 2, list->entry_under_hover );
    EXPECT_EQ( WIDGET_STATE_IDLE, At( { 1 } )->state );
    // Over the button below the rows: nothing else comes under the pointer.
    Pointer( 510, 420 );
    EXPECT_EQ( nullptr, Menu()->control_under_hover );
    EXPECT_EQ( -1, list->entry_under_hover );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, list->state ) << "the list stays open";
    EXPECT_EQ( WIDGET_STATE_IDLE, At( { 1 } )->state );
}

TEST_F( MenuTest, PickModes ) {
    Begin();
    Root();
    // The first button spans (100..300, 100..200) and the second (150..350, 150..250), so they
    // share the corner around (200, 175).
    Add( Def( CONTROL_BUTTON, 100, 100, 200, 100 ) );  // overlaps the next one
    Add( Def( CONTROL_BUTTON, 150, 150, 200, 100 ) );
    // The outer and inner containers are both scrollable, so the scrollable mode has two
    // candidates at one point.
    Def outer( CONTROL_STACK_FREE, 600, 100, 400, 400 );
    outer.d.scrollable = 1;
    Add( outer, true );
    Def inner( CONTROL_STACK_FREE, 0, 0, 300, 300 );
    inner.d.scrollable = 1;
    Add( inner, true );
    // The label sits at 10 inside the inner frame, which sits at 0 inside the outer at (600, 100).
    // Its absolute box is therefore (610..710, 110..160).
    Add( Def( CONTROL_LABEL, 10, 10, 100, 50 ) );
    End();
    End();
    Show();
    struct Row {
        const char *fault;
        int x, y, mode;
        std::vector<int32_t> path;  // empty: none
        bool none;
    };
    const std::vector<Row> rows = {
        { "overlapping siblings: the earlier", 200, 175, MENU_PICK_ANY, { 0 }, false },
        { "the later where only it lies", 320, 240, MENU_PICK_ANY, { 1 }, false },
        { "the deepest control", 620, 120, MENU_PICK_ANY, { 2, 0, 0 }, false },
        { "nested scrollables: the outer", 620, 120, MENU_PICK_SCROLLABLE, { 2 }, false },
        { "outside every scrollable: none", 200, 175, MENU_PICK_SCROLLABLE, {}, true },
        { "nothing open: none", 200, 175, MENU_PICK_OPEN_DROPDOWN, {}, true },
    };
    // Each mode is applied from the root. A row marked none expects a null result.
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.fault );
        int16_t lx = 0;
        int16_t ly = 0;
        MTreeNode *found =
            MenuNodeCoordPick( Menu(), Menu()->tree.root, (int16_t)row.x, (int16_t)row.y, &lx, &ly, row.mode );
        // The path is read only when a control is expected.
        EXPECT_EQ( row.none ? nullptr : NodeOf( At( row.path ) ), found );
    }
    // A scrolled container shows its content moved up: with -100 the label
    // at 10 .. 60 of the inner frame lies at 110 .. 160 above the outer's
    // corner, and Locate gives the origin of the inner's children there.
    At( { 2 } )->vertical_offset_ref = -100;
    int16_t lx = 0;
    int16_t ly = 0;
    // With the outer at -100, the label moves from 110..160 up to 210..260. Point (620, 220) is
    // then 10 from its left and 10 from its bottom.
    EXPECT_EQ( NodeOf( At( { 2, 0, 0 } ) ),
               MenuNodeCoordPick( Menu(), Menu()->tree.root, 620, 220, &lx, &ly, MENU_PICK_ANY ) );
    EXPECT_EQ( 10, lx );
    EXPECT_EQ( 10, ly );
    int16_t ox = 0;
    int16_t oy = 0;
    // Locate returns the node of the given control when the point lies within it. It also gives
    // that control's children's origin: x 600 + 0 = 600 and y 100 + 0 + 100 = 200.
    EXPECT_EQ( NodeOf( At( { 2, 0 } ) ),
               MenuNodeCoordLocate( Menu(), Menu()->tree.root, 620, 220, 0, 0, &ox, &oy, At( { 2, 0 } ) ) );
    EXPECT_EQ( 600, ox );
    EXPECT_EQ( 200, oy );
    // (200, 175) lies outside the outer container, so the inner is not reached and the result is
    // null.
    EXPECT_EQ( nullptr, MenuNodeCoordLocate( Menu(), Menu()->tree.root, 200, 175, 0, 0, &ox, &oy, At( { 2, 0 } ) ) );
}

// --- Numbers ------------------------------------------------------------------------

TEST_F( MenuTest, AdjustNumber ) {
    struct Row {
        const char *fault;
        int32_t type;
        bool numeric, enabled, range;
        double min, max;
        int decimals;
        const char *text;
        // The field is always numbered 3, so a row with id 7 asks for a control that does not
        // exist.
        int32_t id;  // the field is number 3
        float delta;
        const char *error;
        const char *shown;
        std::vector<std::string> sent;
    };
    // Worked cases: 2.50 + 0.25 = 2.75 is held to the top of 2.6 and shown with two decimals.
    // "abc" reads as 0, and 0 - 1 is held to 0. "3abc" reads 3, giving 4. A numeric label's 0.5 +
    // 1 = 1.5 is shown with one decimal, but its action is sent without a binding.
    const std::vector<Row> rows = {
        { "an absent id changes nothing", CONTROL_TEXTEDIT, true, true, false, 0, 0, 0, "12", 7, 1.0f,
          "control id '7' not found", "12", {} },
        { "clamped to the range's top, with its decimals and its action", CONTROL_TEXTEDIT, true, true, true, 0, 2.6,
          2, "2.50", 3, 0.25f, "", "2.60", { "$value : text = \"2.60\"; set( value )" } },
        { "a text that is no number counts as 0", CONTROL_TEXTEDIT, true, true, true, 0, 10, 2, "abc", 3, -1.0f, "",
          "0.00", { "$value : text = \"0.00\"; set( value )" } },
        { "a leading number is read", CONTROL_TEXTEDIT, true, true, false, 0, 0, 0, "3abc", 3, 1.0f, "", "4",
          { "$value : text = \"4\"; set( value )" } },
        { "a numeric label sends its action unchanged", CONTROL_LABEL, true, true, false, 0, 0, 1, "0.5", 3, 1.0f, "",
          "1.5", { "$set( value )" } },
        { "a plain label is no number", CONTROL_LABEL, false, true, false, 0, 0, 0, "12", 3, 1.0f,
          "control id '3' is not a number", "12", {} },
        { "a disabled field is no number", CONTROL_TEXTEDIT, true, false, false, 0, 0, 0, "12", 3, 1.0f,
          "control id '3' is not a number", "12", {} },
        { "a button is no number", CONTROL_BUTTON, true, true, false, 0, 0, 0, "12", 3, 1.0f,
          "control id '3' is not a number", "12", {} },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.fault );
        Begin();
        Root();
        // The type, the numeric flag and the enabled flag decide together whether the field counts
        // as a number, as the last three rows show.
        Def field( row.type, 100, 100, 300, 50 );
        field.Id( 3 ).Action( "$set( value )" ).SetText( row.text );
        field.d.enforce_numeric = row.numeric;
        field.d.enabled = row.enabled;
        field.d.has_range = row.range;
        field.d.range_min = row.min;
        field.d.range_max = row.max;
        field.d.nb_decimals = (uint8_t)row.decimals;
        Add( field );
        Show();
        MString error;
        MStringInit( &error );
        // The call succeeds even when the id is absent or the field is not a number. The reason is
        // written into error instead.
        ASSERT_EQ( SUCCESS, MenuAdjustNumber( Menu(), row.id, row.delta, &error ) ) << ErrorText();
        EXPECT_EQ( row.error, Text( error ) );
        EXPECT_EQ( row.shown, Text( At( { 0 } )->definition.text ) );
        EXPECT_EQ( row.sent, ServerCommands() );
        MStringDestroy( &error );
    }
}

// --- The record ---------------------------------------------------------------------

TEST_F( MenuTest, CopyAndBytesKeepTheReferencesInPlace ) {
    Begin();
    Root();
    // The stack is entered so the button and the edit become its children. End returns to the root
    // for the right button.
    Add( Def( CONTROL_STACK_FREE, 100, 100, 600, 600 ), true );
    Add( Def( CONTROL_BUTTON, 0, 0, 200, 50 ).Selectable() );
    Add( Def( CONTROL_TEXTEDIT, 0, 100, 200, 50 ).Selectable().SetText( "typed" ) );
    End();
    Add( Def( CONTROL_BUTTON, 800, 100, 200, 50 ).Selectable() );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &def_.on_open_command, "on open" ) );
    Show();
    menu_t *a = Menu();
    // Each reference points at a control of the shown tree, so the copy and the bytes must carry
    // them as positions in the tree rather than as addresses.
    a->control_under_hover = At( { 0, 0 } );
    a->control_under_hover_parent = At( { 0 } );
    a->control_selected = At( { 1 } );
    a->control_selected_parent = At( {} );
    a->control_focused = At( { 0, 1 } );
    a->control_focused_parent = At( { 0 } );
    a->drag_and_drop_start = At( { 0, 0 } );
    a->drag_and_drop_start_x = 11;
    a->drag_and_drop_start_y = 12;
    a->drag_and_drop_start_x_compensated = 13;
    a->drag_and_drop_start_y_compensated = 14;
    a->drag_and_drop_distance_max_ref = 2.5f;
    a->drag_distance_max_relative_ref = 0.125f;
    a->standard_id = -1;
    // The current node follows the focused control.
    a->tree.current_node = NodeOf( At( { 0, 1 } ) );
    // Pre-order: root 0, stack 1, button 2, edit 3, right button 4.
    const std::vector<std::pair<shown_control_t *menu_t::*, int32_t>> references = {
        { &menu_t::drag_and_drop_start, 2 },     { &menu_t::control_under_hover, 2 },
        { &menu_t::control_under_hover_parent, 1 }, { &menu_t::control_selected, 4 },
        { &menu_t::control_selected_parent, 0 }, { &menu_t::control_focused, 3 },
        { &menu_t::control_focused_parent, 1 },
    };

    ByteArray bytes;
    ASSERT_EQ( SUCCESS, menu_tSerialize( a, &bytes.array ) );
    ByteArray tree_bytes;
    // The tree is serialized alone so its byte count marks where the menu's own words begin in the
    // full record.
    ASSERT_EQ( SUCCESS, MTreeSerialize( &a->tree, &tree_bytes.array ) );
    const int32_t head = tree_bytes.array.nb_elements;
    const std::vector<uint8_t> all = bytes.Bytes();
    // The words after the tree: the drag start's index, then x.
    EXPECT_EQ( 2u, MArrayUint8LoadLE( all.data() + head, 4 ) );
    EXPECT_EQ( 11u, MArrayUint8LoadLE( all.data() + head + 4, 4 ) );
    EXPECT_EQ( 0x40200000u, MArrayUint8LoadLE( all.data() + head + 20, 4 ) ) << "2.5 as a float";
    EXPECT_EQ( 4u, MArrayUint8LoadLE( all.data() + head + 36, 4 ) ) << "the selected control";
    EXPECT_EQ( 0xFFFFFFFFu, MArrayUint8LoadLE( all.data() + head + 52, 4 ) ) << "standard_id -1";

    // The same checks run on a menu read back from the bytes and on one copied with menu_tCopy.
    for ( int way = 0; way < 2; way++ ) {
        SCOPED_TRACE( way == 0 ? "read back" : "copied" );
        menu_t b;
        menu_tInit( &b );
        ASSERT_EQ( SUCCESS, menu_tCreate( &b ) );
        if ( way == 0 ) {
            int32_t cursor = 0;
            bool valid = true;
            ASSERT_EQ( SUCCESS, menu_tDeserialize( &b, &bytes.array, &cursor, &valid ) );
            EXPECT_TRUE( valid );
            // The cursor must end exactly at the end of the bytes, so every byte written is read
            // back.
            EXPECT_EQ( (int32_t)all.size(), cursor );
        } else {
            ASSERT_EQ( SUCCESS, menu_tCopy( &b, a ) );
        }
        EXPECT_TRUE( menu_tIsEqual( a, &b ) );
        for ( const auto &reference : references ) {
            ASSERT_NE( nullptr, b.*reference.first );
            // Each reference must be rebuilt to point into b's own tree and must keep its
            // pre-order index.
            EXPECT_NE( a->*reference.first, b.*reference.first ) << "into its own tree";
            EXPECT_EQ( reference.second, MenuControlIndex( &b, b.*reference.first ) );
        }
        EXPECT_EQ( 2.5f, b.drag_and_drop_distance_max_ref );
        EXPECT_EQ( "on open", Text( b.on_open_command ) );
        // Moving b's selection to index 3 must make the menus compare unequal, so equality takes
        // the references into account.
        b.control_selected = MenuControlAtIndex( &b, 3 );
        EXPECT_FALSE( menu_tIsEqual( a, &b ) );
        menu_tDestroy( &b );
    }

    // Cut inside the words: refused, what was read kept, nothing of the
    // commands read. A reference past the last node is refused too.
    for ( int32_t cut = head; cut < head + 56; cut += 3 ) {
        SCOPED_TRACE( cut );
        ByteArray part( std::vector<uint8_t>( all.begin(), all.begin() + cut ) );
        menu_t r;
        menu_tInit( &r );
        ASSERT_EQ( SUCCESS, menu_tCreate( &r ) );
        int32_t cursor = 0;
        bool valid = true;
        EXPECT_EQ( SUCCESS, menu_tDeserialize( &r, &part.array, &cursor, &valid ) );
        EXPECT_FALSE( valid );
        // From head + 8 on, both the drag index and x are whole, so x must already hold 11.
        if ( cut >= head + 8 ) {
            EXPECT_EQ( 11, r.drag_and_drop_start_x );
        }
        // The commands come after the words, so a cut inside the words leaves on_open_command
        // empty.
        EXPECT_EQ( 0, r.on_open_command.len );
        menu_tDestroy( &r );
    }
    std::vector<uint8_t> wrong = all;
    // Five nodes take indexes 0 to 4. Writing 5 into the selected control's word points it past
    // the last node.
    MArrayUint8StoreLE( wrong.data() + head + 36, 5, 4 );
    ByteArray bad( wrong );
    menu_t r;
    menu_tInit( &r );
    ASSERT_EQ( SUCCESS, menu_tCreate( &r ) );
    int32_t cursor = 0;
    bool valid = true;
    EXPECT_EQ( SUCCESS, menu_tDeserialize( &r, &bad.array, &cursor, &valid ) );
    EXPECT_FALSE( valid );
    // The out-of-range index is refused, and the selection is left null.
    EXPECT_EQ( nullptr, r.control_selected );
    menu_tDestroy( &r );
}

}  // namespace
