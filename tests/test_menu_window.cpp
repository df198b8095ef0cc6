// Shown menus in the running client's window: the pointer moved through the
// window system picks the control under it, and a menu's drawing puts the
// focused control over the controls below it. The menus are shown straight
// into the interface state without opening them, so the frames leave them
// alone; the drawing's pictures are taken, in order, from the graphics layer's
// seam instead of going to GL.
#include <algorithm>

#include "c_gal_mtocpertexture.h"
#include "c_menu.h"
#include "test_control_definition.h"
#include "test_ui_harness.h"

namespace {


class MenuWindowTest : public UiHarness {
  protected:
    void SetUp() override {
        UiHarness::SetUp();
        menu_definition_tInit( &def_ );
        menu_definition_tCreate( &def_ );
        // A free root over the used area: its children stay where they are put.
        Def root( CONTROL_STACK_FREE, 0, 0, 1728, 1080 );
        ASSERT_EQ( SUCCESS, MTreeInsert( &def_.tree, &root.d ) );
    }
    void TearDown() override {
        Ui().mode &= ~(int32_t)UI_MODE_IN_CLIENT_MENU;
        MenuResetInteractionState( &Ui().menu );
        MTreeEmpty( &Ui().menu.tree );
        menu_definition_tDestroy( &def_ );
    }
    void Add( const Def &def ) { ASSERT_EQ( SUCCESS, MTreeInsert( &def_.tree, &def.d ) ); }
    // Shown as a client menu: the window's pointer then goes to the menu,
    // not to the game's mouse look (no menu shows before the server accepts).
    void Show() {
        ASSERT_EQ( SUCCESS, MenuCopyFromDefinition( &Ui().menu, &def_ ) ) << ErrorText();
        Ui().mode |= UI_MODE_IN_CLIENT_MENU;
        // The game's mouse look before it re-centred the pointer: those moves
        // go through before the case's own.
        Frames( 1 );
    }
    shown_control_t *Child( int32_t i ) {
        MTree *tree = &Ui().menu.tree;
        return (shown_control_t *)MTreeNodeGetDataForChildNode( tree, tree->root, i );
    }
    // The pointer to a reference point (one unit a pixel in the 1920 x 1080
    // window, window y downward), carried by the window system, then the
    // menu's hover update from where the client saw it.
    void Pointer( int32_t x_ref, int32_t y_ref ) {
        MouseMove( x_ref, 1079 - y_ref );
        Frames( 1 );
        ASSERT_EQ( SUCCESS, MenuUpdateHover( &Ui().menu, client.mouse_x, client.mouse_y, &client.screen_ref ) )
            << ErrorText();
    }

    menu_definition_t def_;
};

TEST_F( MenuWindowTest, TheRealPointerMovesTheSelection ) {
    Add( Def( CONTROL_BUTTON, 100, 100, 300, 58 ).Selectable() );  // A
    Add( Def( CONTROL_BUTTON, 100, 300, 300, 58 ).Selectable() );  // B
    Show();
    shown_control_t *a = Child( 0 );
    shown_control_t *b = Child( 1 );
    Pointer( 200, 120 );
    EXPECT_EQ( a, Ui().menu.control_selected );
    EXPECT_EQ( WIDGET_STATE_SELECTED, a->state );
    Pointer( 200, 320 );
    EXPECT_EQ( WIDGET_STATE_IDLE, a->state );
    EXPECT_FALSE( a->under_hover );
    EXPECT_EQ( WIDGET_STATE_SELECTED, b->state );
    EXPECT_EQ( b, Ui().menu.control_selected );
    EXPECT_EQ( b, Ui().menu.control_under_hover );
    // Between the buttons, over the root alone.
    Pointer( 200, 220 );
    EXPECT_EQ( WIDGET_STATE_IDLE, b->state );
    EXPECT_EQ( nullptr, Ui().menu.control_selected );
}

// What the drawing hands to the graphics, in order: each picture's texture
// and rectangle (drawing pixels), kept from GL.
struct Quad {
    int32_t texture;
    float x0, y0, x1, y1;
};
std::vector<Quad> quads;

bool RecordQuad( const toc_t *toc ) {
    for ( int32_t t = 0; t < toc->tpts.nb_elements; t++ ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, t );
        for ( int32_t v = 0; v + 3 < TptVertexCount( tpt ); v += 4 ) {
            // Corner 0 is (x0, y1), corner 2 is (x1, y0).
            const gal_vertex_t *a = TptVertex( tpt, v );
            const gal_vertex_t *c = TptVertex( tpt, v + 2 );
            quads.push_back( { tpt->texture_id, a->position.x, c->position.y, c->position.x, a->position.y } );
        }
    }
    return false;
}

// The textures of the quads over a pixel, in drawing order.
std::vector<int32_t> TexturesAt( float x, float y ) {
    std::vector<int32_t> out;
    for ( const Quad &q : quads ) {
        if ( x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1 ) {
            out.push_back( q.texture );
        }
    }
    return out;
}

int32_t UiPicture( int32_t image ) { return MARRAY_AT( &client.textures_ui, int32_t, image ); }

// One of the pictures of a field's frame: its centre and its five pieces.
bool IsFieldPicture( int32_t texture ) {
    for ( int32_t image = UI_PICTURE_FIELD_CENTRE; image <= UI_PICTURE_FIELD_FRAME_FIRST + 4; image++ ) {
        if ( texture == UiPicture( image ) ) {
            return true;
        }
    }
    return false;
}

// One of the three pictures of a button 58 units high.
bool IsButtonPicture( int32_t texture ) {
    return texture == UiPicture( 15 ) || texture == UiPicture( 16 ) || texture == UiPicture( 17 );
}

int32_t Draw() {
    quads.clear();
    gal_raster_seam = RecordQuad;
    const int32_t result = MenuDraw( &client.ui_state.menu, &client.ui_state.draw_context );
    gal_raster_seam = nullptr;
    return result;
}

// The open list hangs over the button that follows it in the tree, so the
// button is drawn after it; the focused list drawn once more covers it.
TEST_F( MenuWindowTest, TheFocusedControlIsDrawnOverTheControlBelow ) {
    Def list( CONTROL_DROPDOWNLIST, 500, 500, 300, 58 );
    list.Selectable();
    for ( int32_t i = 0; i < 3; i++ ) {
        MString entry;
        MStringInit( &entry );  // no text: only the list's frame is drawn
        ASSERT_EQ( SUCCESS, MArrayAppend( &list.d.entries, &entry ) );
        MStringDestroy( &entry );
    }
    Add( list );
    Add( Def( CONTROL_BUTTON, 500, 400, 300, 58 ).Selectable() );
    Show();
    Frames( 1 );
    // The rows cover 438 .. 557; the button 400 .. 457: (600, 448) lies on
    // both, (600, 520) on the list alone. One unit is one pixel.
    ASSERT_EQ( SUCCESS, Draw() ) << ErrorText();
    std::vector<int32_t> overlap = TexturesAt( 600.5f, 448.5f );
    ASSERT_FALSE( overlap.empty() );
    EXPECT_TRUE( IsButtonPicture( overlap.back() ) ) << "closed, the list leaves the button on top";

    shown_control_t *open = Child( 0 );
    int32_t bits = 0;
    ASSERT_EQ( SUCCESS, ShownControlOnClick( &Ui().menu, open, &bits ) );
    ASSERT_EQ( SUCCESS, MenuAction( &Ui().menu, open, (shown_control_t *)MTreeNodeGetData( Ui().menu.tree.root ),
                                    bits ) );
    ASSERT_EQ( open, Ui().menu.control_focused );
    for ( int32_t frame = 0; frame < 2; frame++ ) {
        SCOPED_TRACE( frame );
        ASSERT_EQ( SUCCESS, Draw() ) << ErrorText();
        EXPECT_EQ( nullptr, Ui().draw_context.drawn_menu );
        overlap = TexturesAt( 600.5f, 448.5f );
        ASSERT_FALSE( overlap.empty() );
        EXPECT_TRUE( IsFieldPicture( overlap.back() ) ) << "the open rows lie over the button";
        const std::vector<int32_t> rows = TexturesAt( 600.5f, 520.5f );
        EXPECT_EQ( 2, std::count( rows.begin(), rows.end(), UiPicture( UI_PICTURE_FIELD_CENTRE ) ) )
            << "the focused list is drawn twice";
        const std::vector<int32_t> below = TexturesAt( 600.5f, 420.5f );
        ASSERT_FALSE( below.empty() );
        EXPECT_TRUE( IsButtonPicture( below.back() ) ) << "below the rows the button shows";
    }
}

TEST_F( MenuWindowTest, AMenuWithoutARootDrawsNothing ) {
    MTreeEmpty( &Ui().menu.tree );
    Frames( 1 );
    ASSERT_EQ( SUCCESS, Draw() );
    EXPECT_TRUE( quads.empty() );
    EXPECT_EQ( nullptr, Ui().draw_context.drawn_menu );
}

}  // namespace
