// ControlScene: a shown menu for the control drawing's tests, built with the
// menu builders, converted to shown controls and drawn as the menu drawing
// walks it: every control parent first, then the focused one once more on
// top.
//
//   Stack( type, w, h )       a stack (the first one is the root); it becomes
//                             the container of what follows until End()
//   Widget( type, x, y, w, h, text )
//                             a control at (x, y) in its container
//   List( x, y, w, entries, selected )
//                             a drop-down list 40 high
//   Show()                    the shown controls, their drawing state reset
//   At( { i, j } )            the root's child i's child j ({} the root)
//   Place( path, x, y )       moves a control (stacks are placed here)
//   Draw()                    one walk; 0/1 as the drawing returns
//
// Widgets take the test colour UI_SCENE_COLOUR (blue) unless a test sets one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_main.h"
#include "c_shown_control.h"
#include "c_ui_state.h"
#include "cs_error.h"
#include "cs_menu_definition.h"
#include "cs_mtree.h"

inline const float UI_SCENE_COLOUR[ 3 ] = { 0.0f, 0.0f, 1.0f };

class ControlScene {
  public:
    ControlScene() {
        menu_definition_tInit( &definition_ );
        EXPECT_EQ( SUCCESS, menu_definition_tCreate( &definition_ ) );
        MTreeInit( &menu.tree );
        MTreeCreate( &menu.tree, sizeof( shown_control_t ), &shown_control_t_class_methods );
        MenuResetInteractionState( &menu );
        menu.drag_distance_max_relative_ref = 0.0f;
        draw = {};
        draw.screen_ref = &client.screen_ref;
    }
    ~ControlScene() {
        MTreeDestroy( &menu.tree );
        menu_definition_tDestroy( &definition_ );
    }
    ControlScene( const ControlScene & ) = delete;
    ControlScene &operator=( const ControlScene & ) = delete;

    void Stack( int32_t type, int16_t width, int16_t height ) {
        ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &definition_, type, width, height, 0 ) );
    }
    void End() {
        bool success = true;
        MenuDefinitionStackEnd( &definition_, &success );
        ASSERT_TRUE( success );
    }
    void Widget( int32_t type, int16_t x, int16_t y, int16_t width, int16_t height, const char *text = "",
                 uint8_t alignment = 0 ) {
        control_definition_t t;
        control_definition_tInit( &t );
        ASSERT_EQ( SUCCESS, control_definition_tCreate( &t ) );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &t.text, text ) );
        t.x_ref = x;
        t.y_ref = y;
        t.enabled = 1;
        bool success = true;
        ASSERT_EQ( SUCCESS, MenuDefinitionAddItem( &definition_, &t, type, -1, width, height, alignment, 0,
                                                   UI_SCENE_COLOUR, &success, false ) );
        control_definition_tDestroy( &t );
        ASSERT_TRUE( success );
    }
    void List( int16_t x, int16_t y, int16_t width, const std::vector<std::string> &entries, int32_t selected ) {
        control_definition_t t;
        control_definition_tInit( &t );
        ASSERT_EQ( SUCCESS, control_definition_tCreate( &t ) );
        MString entry;
        MStringInit( &entry );
        for ( const std::string &text : entries ) {
            ASSERT_EQ( SUCCESS, MStringCopyChars( &entry, text.c_str() ) );
            ASSERT_EQ( SUCCESS, MArrayAppend( &t.entries, &entry ) );
        }
        MStringDestroy( &entry );
        t.x_ref = x;
        t.y_ref = y;
        t.enabled = 1;
        ASSERT_EQ( SUCCESS, MenuDefinitionAddDropdownList( &definition_, &t, width, selected ) );
        control_definition_tDestroy( &t );
    }
    void Show() {
        ASSERT_EQ( SUCCESS, ShownControlTreeFromDefinitions( &menu.tree, &definition_.tree ) );
        MTreeForEach( &menu.tree, ShownControlResetLayoutState, nullptr );
        // Every control in the test colour, the root at the origin.
        MTreeForEach( &menu.tree, Colour, nullptr );
        Place( {}, 0, 0 );
    }
    shown_control_t *At( const std::vector<int32_t> &path ) {
        MTreeNode *node = menu.tree.root;
        for ( int32_t index : path ) {
            void *data = MTreeNodeGetDataForChildNode( &menu.tree, node, index );
            node = (MTreeNode *)( (uint8_t *)data - sizeof( MTreeNode ) );
        }
        return (shown_control_t *)MTreeNodeGetData( node );
    }
    void Place( const std::vector<int32_t> &path, int16_t x, int16_t y ) {
        At( path )->definition.x_ref = x;
        At( path )->definition.y_ref = y;
    }
    int32_t Draw() {
        draw.drawn_menu = &menu;
        int32_t result = MTreeForEach( &menu.tree, ShownControlDraw, &draw );
        if ( result == SUCCESS && menu.control_focused != nullptr ) {
            MTreeNodeVisit visit = {};
            visit.data = menu.control_focused;
            visit.parent_data = ShownControlParent( menu.control_focused );
            result = ShownControlDraw( &visit, &draw );
        }
        draw.drawn_menu = nullptr;
        return result;
    }
    // Focuses a control as the menu does: its state and the menu's pointer.
    void Focus( shown_control_t *control ) {
        control->state = WIDGET_STATE_FOCUSED;
        menu.control_focused = control;
    }

    menu_t menu;
    ui_draw_context_t draw;

  private:
    static int32_t Colour( const MTreeNodeVisit *visit, void * ) {
        shown_control_t *control = (shown_control_t *)visit->data;
        for ( int32_t i = 0; i < 3; i++ ) {
            control->definition.color[ i ] = UI_SCENE_COLOUR[ i ];
        }
        return 0;
    }
    menu_definition_t definition_;
};
