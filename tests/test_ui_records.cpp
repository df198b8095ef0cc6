// The interface's own records: the reset of a shown menu's interaction and
// the one test of whether a menu is shown.
#include <gtest/gtest.h>

#include <cstring>

#include "c_ui_state.h"
#include "cs_control_definition.h"
#include "cs_error.h"
#include "test_support.h"

namespace {

// The tests use the core fixture's set-up and tear-down unchanged; the records need no client or
// window.
class UiRecordsTest : public CoreTest {};

TEST_F( UiRecordsTest, ResetClearsTheInteractionAndKeepsTreeIdAndCommands ) {
    menu_t menu;
    // Every byte starts as 0x5A, so no pointer field is null and no coordinate is -1 before the
    // reset; a field the reset skipped would keep the pattern and fail its check.
    memset( (void *)&menu, 0x5A, sizeof( menu ) );
    // The tree and the strings are initialised over the pattern bytes so that their create and
    // copy calls start from a known empty state.
    MTreeInit( &menu.tree );
    MTreeCreate( &menu.tree, (int32_t)sizeof( control_definition_t ), &control_definition_t_class_methods );
    // The single inserted node gives the interaction fields a real pointer to hold, and becomes
    // the root the reset must keep.
    ASSERT_EQ( SUCCESS, MTreeInsert( &menu.tree, NULL ) );
    MStringInit( &menu.on_open_command );
    MStringInit( &menu.on_close_command );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &menu.on_open_command, "! open" ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &menu.on_close_command, "$ close" ) );
    // A non-zero-pattern standard id and two commands are set so the test can show the reset keeps
    // them.
    menu.standard_id = MENU_STD_TEXT_ENTRY;
    // Every interaction field holds something a live drag and hover would.
    shown_control_t *control = (shown_control_t *)MTreeNodeGetData( menu.tree.root );
    menu.drag_and_drop_start = control;
    menu.drag_and_drop_start_x = 10;
    menu.drag_and_drop_start_y = 20;
    menu.drag_and_drop_start_x_compensated = 3;
    menu.drag_and_drop_start_y_compensated = 4;
    menu.drag_and_drop_distance_max_ref = 25.0f;
    menu.drag_distance_max_relative_ref = 1.0f;
    menu.control_under_hover = control;
    menu.control_under_hover_parent = control;
    menu.control_selected = control;
    menu.control_selected_parent = control;
    menu.control_focused = control;
    menu.control_focused_parent = control;
    MTreeNode *root = menu.tree.root;

    // The call under test; everything after it only reads the menu.
    MenuResetInteractionState( &menu );

    // Named rows let a failing check report which field the reset missed.
    struct Field {
        const char *name;
        int32_t value;
    } coordinates[] = {
        { "drag start x", menu.drag_and_drop_start_x },
        { "drag start y", menu.drag_and_drop_start_y },
        { "drag start x compensated", menu.drag_and_drop_start_x_compensated },
        { "drag start y compensated", menu.drag_and_drop_start_y_compensated },
    };
    for ( const Field &field : coordinates ) {
        EXPECT_EQ( -1, field.value ) << field.name;
    }
    // The distances are floats: -1.0, not an integer -1 read as float bits.
    EXPECT_FLOAT_EQ( -1.0f, menu.drag_and_drop_distance_max_ref );
    EXPECT_FLOAT_EQ( -1.0f, menu.drag_distance_max_relative_ref );
    struct Reference {
        const char *name;
        const shown_control_t *value;
    } references[] = {
        { "drag start control", menu.drag_and_drop_start },
        { "under hover", menu.control_under_hover },
        { "under hover parent", menu.control_under_hover_parent },
        { "selected", menu.control_selected },
        { "selected parent", menu.control_selected_parent },
        { "focused", menu.control_focused },
        { "focused parent", menu.control_focused_parent },
    };
    // Every reference, including the parents, must come back null, so no stale control stays
    // hovered, selected or focused.
    for ( const Reference &reference : references ) {
        EXPECT_EQ( nullptr, reference.value ) << reference.name;
    }
    EXPECT_EQ( root, menu.tree.root ) << "the tree stays";
    // The test expects the tree's current node to rest on the one root it inserted after the
    // reset.
    EXPECT_EQ( root, menu.tree.current_node );
    EXPECT_EQ( MENU_STD_TEXT_ENTRY, menu.standard_id );
    EXPECT_STREQ( "! open", MStringText( &menu.on_open_command ) );
    EXPECT_STREQ( "$ close", MStringText( &menu.on_close_command ) );

    // Only the tree and the two strings own memory here, so only they are destroyed.
    MTreeDestroy( &menu.tree );
    MStringDestroy( &menu.on_open_command );
    MStringDestroy( &menu.on_close_command );
}

// Each row is one mode value and whether a menu counts as open; only the client and server menu
// bits should matter.
TEST_F( UiRecordsTest, OnlyTheTwoMenuFlagsMeanAMenuIsOpen ) {
    struct Row {
        const char *fault;
        int32_t mode;
        bool open;
    } rows[] = {
        { "no flag", 0, false },
        { "a client menu", UI_MODE_IN_CLIENT_MENU, true },
        { "the server menu alone", UI_MODE_IN_SERVER_MENU, true },
        { "both menus", UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU, true },
        { "the model editor alone is no menu", UI_MODE_MODEL_EDITOR, false },
        { "quitting alone is no menu", UI_MODE_QUIT, false },
        { "a close request alone is no menu", UI_MODE_MENU_CLOSING, false },
        { "every other flag together is no menu", UI_MODE_MODEL_EDITOR | UI_MODE_QUIT | UI_MODE_MENU_CLOSING, false },
    };
    // The flag values are the ones the records are written with.
    EXPECT_EQ( 1, UI_MODE_IN_CLIENT_MENU );
    EXPECT_EQ( 2, UI_MODE_IN_SERVER_MENU );
    EXPECT_EQ( 4, UI_MODE_MODEL_EDITOR );
    EXPECT_EQ( 8, UI_MODE_QUIT );
    EXPECT_EQ( 0x10, UI_MODE_MENU_CLOSING );
    EXPECT_EQ( 0, MENU_STD_TEXT_ENTRY );
    // Only mode is assigned, so the result must come from the mode flags alone.
    ui_state_t *ui = new ui_state_t;
    for ( const Row &row : rows ) {
        // Each row replaces the whole mode, so flags from an earlier row never carry over.
        ui->mode = row.mode;
        EXPECT_EQ( row.open, UiStateIsMenuOpen( ui ) ) << row.fault;
    }
    delete ui;
}

}  // namespace
