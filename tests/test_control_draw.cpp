// The control drawing on screen: the real client in its 1920 x 1080 window
// (reference units are pixels there) with the solid test pictures, picture i
// a square of (3i + 2, 128, 64). Each test builds a menu, which the frame
// draws over the title screen just before the harness reads the picture;
// one case runs at 1024 x 768, where the used area is 640 pixels high and
// sits 64 pixels above the window's bottom.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_shown_control.h"
#include "c_ui_state.h"
#include "test_control_draw_support.h"
#include "test_ui_harness.h"

namespace {

// Colours the tests count or compare: the focus and selection colours that text takes by state,
// the grey of a disabled button's text, and the colour text has when no state recolours it.
const UiRgb kFocus = { 255, 102, 0 };
const UiRgb kSelection = { 255, 0, 0 };
const UiRgb kDisabledButton = { 191, 191, 191 };
const UiRgb kSceneColour = { 0, 0, 255 };

// Picture index to its expected solid colour, e.g. Picture( 15 ) is ( 47, 128, 64 ); rows below
// name pictures by index and compare through this.
UiRgb Picture( int32_t i ) { return UI_HARNESS_PICTURE_COLOUR( i ); }

class ControlDrawTest : public UiHarness {
  public:
    // The harness's own setup runs first so that reader_ captures its frame callback; the hook is
    // then replaced so every frame draws the scene before that callback reads the pixels.
    static void SetUpTestSuite() {
        UiHarness::SetUpTestSuite();
        reader_ = client_frame_drawn;
        client_frame_drawn = DrawSceneThenRead;
    }
    static void TearDownTestSuite() {
        // The scene goes before the harness's teardown, so any frame drawn during it only calls
        // reader_.
        scene_.reset();
        UiHarness::TearDownTestSuite();
    }

  protected:
    // Each test ends without a scene, so the next test's first frames show only the title screen.
    void TearDown() override { scene_.reset(); }

    // A new scene with a free root over the whole used area.
    static ControlScene &NewScene() {
        // Replacing the pointer destroys the previous scene; the root stack must be added before
        // any widget, since the tests address widgets by paths such as { 0 } beneath it.
        scene_.reset( new ControlScene );
        scene_->Stack( CONTROL_STACK_FREE, 1728, 1080 );
        return *scene_;
    }
    // Draws the scene in the next frame.
    static void Show() {
        // Pixels change only when a frame is drawn, so one frame follows; tests that edit a shown
        // control call scene_->Show() themselves and run the frame after the edit.
        scene_->Show();
        Frames( 1 );
    }
    // Lowest and highest row, leftmost and rightmost column of that colour
    // inside the rectangle; all -1 when none.
    struct Extent {
        int32_t x_min = -1, y_min = -1, x_max = -1, y_max = -1;
    };
    // The bounds are half-open, [x0, x1) by [y0, y1), and every pixel is tested on its own through
    // a one-pixel CountColour, so wide rectangles cost one read per pixel; rows grow upward, so
    // y_min is the lowest hit.
    static Extent ExtentOf( int32_t x0, int32_t y0, int32_t x1, int32_t y1, UiRgb rgb ) {
        Extent e;
        for ( int32_t y = y0; y < y1; y++ ) {
            for ( int32_t x = x0; x < x1; x++ ) {
                if ( CountColour( x, y, x + 1, y + 1, rgb ) == 1 ) {
                    // A minimum still at -1 takes the first hit unconditionally; the maxima need
                    // no such case because any hit's coordinate exceeds -1.
                    e.x_min = e.x_min < 0 || x < e.x_min ? x : e.x_min;
                    e.x_max = x > e.x_max ? x : e.x_max;
                    e.y_min = e.y_min < 0 || y < e.y_min ? y : e.y_min;
                    e.y_max = y > e.y_max ? y : e.y_max;
                }
            }
        }
        return e;
    }

    static inline std::unique_ptr<ControlScene> scene_;

  private:
    // The 2D state the overlay sets before its menus, then the walk.
    static void DrawSceneThenRead() {
        // With no scene or an empty menu tree nothing is drawn, but reader_ still runs so the
        // harness reads every frame.
        if ( scene_ != nullptr && !MTreeIsEmpty( &scene_->menu.tree ) ) {
            glBindFramebuffer( GL_FRAMEBUFFER, 0 );
            // The default framebuffer and a full-window viewport, so the scene lands on the pixels
            // the harness reads at any window size.
            glViewport( 0, 0, client.screen_ref.width, client.screen_ref.height );
            GalUploadGlobalMatrices();
            glEnable( GL_BLEND );
            glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
            // Colour is blended by source alpha while the written alpha is the source's own; the
            // drag glow test depends on this blend.
            glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
            glDepthFunc( GL_LEQUAL );
            // Clearing depth keeps the title screen underneath from hiding the controls; LEQUAL
            // lets later quads at the same depth overlay earlier ones.
            glClear( GL_DEPTH_BUFFER_BIT );
            glActiveTexture( GL_TEXTURE0 );
            FontManagerSelectFace( 1, false );
            // The same threshold as the caret test: the caret shows while the counter is below 30.
            scene_->draw.caret_visible = client.ui_state.caret_blink_counter < 30;
            EXPECT_EQ( SUCCESS, scene_->Draw() ) << ErrorText();
            glDisable( GL_BLEND );
        }
        reader_();
    }
    // Null until SetUpTestSuite stores the harness's callback, which DrawSceneThenRead calls
    // unconditionally.
    static inline client_frame_drawn_t reader_ = nullptr;
};

// --- Buttons and image buttons ------------------------------------------------------

TEST_F( ControlDrawTest, ButtonsShowTheirPicturesBySizeStyleAndState ) {
    struct Row {
        const char *fault;
        int16_t height;
        int32_t style;
        bool enabled;
        // Picture indices of the left end, the middle and the right end.
        int32_t left, middle, right;
    } rows[] = {
        { "58 high: the big pictures", 58, 0, true, 15, 17, 15 },
        { "style 1: the second picture on the left", 58, CONTROL_STYLE_BUTTON_ALT_LEFT, true, 16, 17, 15 },
        { "style 2: on the right", 58, CONTROL_STYLE_BUTTON_ALT_RIGHT, true, 15, 17, 16 },
        { "disabled", 58, 0, false, 50, 52, 50 },
        { "40 high: the small pictures", 40, 0, true, 18, 20, 18 },
        { "40 high, disabled, style 3", 40, 3, false, 54, 55, 54 },
    };
    for ( const Row &row : rows ) {
        ControlScene &scene = NewScene();
        scene.Widget( CONTROL_BUTTON, 200, 700, 500, row.height );
        // Not Show(): style and enabled are set on the shown control before the first frame draws
        // it.
        scene_->Show();
        shown_control_t *button = scene.At( { 0 } );
        button->definition.style = row.style;
        button->definition.enabled = row.enabled;
        Frames( 1 );
        // The ends are 16 pixels wide (64 texels at a quarter), the middle
        // fills the 468 between them.
        EXPECT_EQ( Pixel( 204, 703 ), Picture( row.left ) ) << row.fault;
        EXPECT_EQ( Pixel( 230, 703 ), Picture( row.middle ) ) << row.fault;
        EXPECT_EQ( Pixel( 600, 703 ), Picture( row.middle ) ) << row.fault << ": the mirrored half";
        EXPECT_EQ( Pixel( 696, 703 ), Picture( row.right ) ) << row.fault;
        EXPECT_NE( Pixel( 701, 703 ), Picture( row.right ) ) << row.fault << ": nothing past the button";
        // Row 699 lies just under the button's bottom row at 700.
        EXPECT_NE( Pixel( 204, 699 ), Picture( row.left ) ) << row.fault << ": nothing below";
    }
}

TEST_F( ControlDrawTest, ADisabledButtonWritesLightGreyAndAnEnabledOneItsColour ) {
    ControlScene &scene = NewScene();
    scene.Widget( CONTROL_BUTTON, 200, 700, 500, 58, "MENU", 3 );
    scene_->Show();
    scene.At( { 0 } )->definition.enabled = 0;
    Frames( 1 );
    // More than 20 pixels rules out a few stray pixels; the two checks together show the text
    // switches colour rather than drawing both.
    EXPECT_GT( CountColour( 200, 700, 700, 758, kDisabledButton ), 20 );
    EXPECT_EQ( CountColour( 200, 700, 700, 758, kSceneColour ), 0 );
    scene.At( { 0 } )->definition.enabled = 1;
    Frames( 1 );
    EXPECT_EQ( CountColour( 200, 700, 700, 758, kDisabledButton ), 0 );
    EXPECT_GT( CountColour( 200, 700, 700, 758, kSceneColour ), 20 );
}

// The rows show that only a height of exactly 58 picks picture 56: both 40 and 59 fall back to
// picture 4.
TEST_F( ControlDrawTest, ImageButtonsShowTheirBackgroundBySizeAndKind ) {
    struct Row {
        const char *fault;
        int32_t type;
        int16_t height;
        int32_t style;
        UiRgb centre;
    } rows[] = {
        { "exactly 58 high: picture 56", CONTROL_IMAGEBUTTON, 58, 0, Picture( 56 ) },
        { "40 high: picture 4", CONTROL_IMAGEBUTTON, 40, 0, Picture( 4 ) },
        { "59 high: picture 4", CONTROL_IMAGEBUTTON, 59, 0, Picture( 4 ) },
        { "the alternative: picture 5", CONTROL_IMAGEBUTTON_ALT, 58, 0, Picture( 5 ) },
    };
    UiRgb background{};
    for ( const Row &row : rows ) {
        ControlScene &scene = NewScene();
        scene.Widget( row.type, 300, 300, 58, row.height );
        Show();
        EXPECT_EQ( Pixel( 329, 320 ), row.centre ) << row.fault;
        // Point ( 100, 100 ) lies outside every widget, so it holds what the title screen shows
        // there; the last row's value serves the check below.
        background = Pixel( 100, 100 );
    }
    // Without its background only the (missing) icon would show.
    ControlScene &scene = NewScene();
    scene.Widget( CONTROL_IMAGEBUTTON, 300, 300, 58, 58 );
    scene_->Show();
    // Set on the shown control after Show, like the button's style above.
    scene.At( { 0 } )->definition.style = CONTROL_STYLE_NO_BUTTON_BACKGROUND;
    Frames( 1 );
    EXPECT_EQ( Pixel( 329, 320 ), background );
}

// --- Stacks, lines and frames ---------------------------------------------------------

TEST_F( ControlDrawTest, StacksLinesAndHighlightsShowTheirPictures ) {
    ControlScene &scene = NewScene();
    scene.Stack( CONTROL_STACK_FREE, 400, 300 );  // [0] the menu background's frame
    scene.End();
    scene.Stack( CONTROL_STACK_FREE, 200, 100 );  // [1] another picture, tiled
    scene.End();
    scene.Stack( CONTROL_STACK_FREE, 400, 300 );  // [2] tabbed
    scene.End();
    scene.Stack( CONTROL_STACK_VERTICAL, 100, 300 );  // [3] scrollable, nothing to scroll
    scene.End();
    scene.Widget( CONTROL_LINE, 100, 600, 400, 2 );              // [4]
    scene.Widget( CONTROL_LABEL, 600, 600, 300, 100 );           // [5] highlighted
    scene_->Show();
    // Places are set on the shown stacks after Show, before the frame that draws them.
    scene.Place( { 0 }, 100, 100 );
    scene.Place( { 1 }, 600, 100 );
    scene.Place( { 2 }, 1000, 100 );
    scene.Place( { 3 }, 1500, 100 );
    scene.At( { 0 } )->definition.image_resource_id = 14;
    scene.At( { 1 } )->definition.image_resource_id = 33;
    scene.At( { 2 } )->definition.image_resource_id = 14;
    // The tab checked below sits 34 units left of this frame's left edge and 58 below its top.
    scene.At( { 2 } )->definition.style = 0x100;
    scene.At( { 3 } )->definition.scrollable = 1;
    // The label spans x 600..900, y 600..700: the frame's edges are checked two pixels inside, and
    // the centre at ( 750, 650 ) must stay unfilled.
    scene.At( { 5 } )->definition.style = CONTROL_STYLE_HIGHLIGHT;
    Frames( 1 );
    struct Row {
        const char *fault;
        int32_t x, y, picture;
    } rows[] = {
        { "background 14: the centre", 300, 250, 14 },
        { "its bottom edge", 300, 104, 21 },
        { "its bottom corner", 104, 104, 22 },
        { "its side", 104, 250, 23 },
        { "its top edge", 300, 396, 24 },
        { "another index: that picture", 700, 150, 33 },
        { "tabbed: the centre", 1200, 250, 14 },
        { "tabbed: tab 0 left of the frame", 1000 - 34 + 2, 100 + 300 - 50 - 8, 37 },
        { "the scroll bar's track on the right", 1600 - 8, 250, 46 },
        { "a line's end", 104, 600, 45 },
        { "a line's middle", 300, 600, 44 },
        { "a line's other end", 496, 600, 45 },
        { "the highlight frame's bottom edge", 750, 602, 57 },
        { "its side", 602, 650, 59 },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( Pixel( row.x, row.y ), Picture( row.picture ) ) << row.fault;
    }
    // The line spans y 600..602, so row 602 is already past it.
    EXPECT_NE( Pixel( 104, 602 ), Picture( 45 ) ) << "the line is cut to its 2 units";
    EXPECT_NE( Pixel( 750, 650 ), Picture( 57 ) ) << "no centre in the highlight frame";
}

// --- Text colours --------------------------------------------------------------------

TEST_F( ControlDrawTest, TextTakesTheColourOfItsState ) {
    struct Row {
        const char *fault;
        int32_t type;
        int32_t state;
        bool enabled;
        // Compared as booleans: whether any pixel of that colour appears, not how many.
        int64_t selection, focus, own;  // 1: some pixels, 0: none
    } rows[] = {
        { "a selected label", CONTROL_LABEL, WIDGET_STATE_SELECTED, true, 1, 0, 0 },
        { "a focused text edit", CONTROL_TEXTEDIT, WIDGET_STATE_FOCUSED, true, 0, 1, 0 },
        { "a disabled label keeps its colour", CONTROL_LABEL, WIDGET_STATE_SELECTED, false, 0, 0, 1 },
        { "an idle label", CONTROL_LABEL, WIDGET_STATE_IDLE, true, 0, 0, 1 },
    };
    for ( const Row &row : rows ) {
        ControlScene &scene = NewScene();
        scene.Widget( row.type, 200, 400, 400, 58, "WORDS" );
        scene_->Show();
        shown_control_t *c = scene.At( { 0 } );
        c->state = row.state;
        c->definition.enabled = row.enabled;
        // Five is the length of "WORDS", so the cursor sits after the last letter.
        c->cursor_position = 5;
        Frames( 1 );
        EXPECT_EQ( CountColour( 200, 400, 600, 458, kSelection ) > 0, row.selection == 1 ) << row.fault;
        EXPECT_EQ( CountColour( 200, 400, 600, 458, kFocus ) > 0, row.focus == 1 ) << row.fault;
        EXPECT_EQ( CountColour( 200, 400, 600, 458, kSceneColour ) > 0, row.own == 1 ) << row.fault;
    }
}

// --- Drop-down lists ----------------------------------------------------------------

TEST_F( ControlDrawTest, AnOpenListHangsOverWhatLiesBelowIt ) {
    ControlScene &scene = NewScene();
    // This stack spans y 500..580; the list's closed field spans y 600..640, so the open list,
    // hanging 120 down from 640 to 520, covers part of the stack.
    scene.Stack( CONTROL_STACK_FREE, 590, 80 );
    scene.End();
    scene.List( 200, 600, 590, { "a", "b", "c" }, 0 );
    scene_->Show();
    scene.Place( { 0 }, 200, 500 );
    scene.At( { 0 } )->definition.image_resource_id = 40;
    shown_control_t *list = scene.At( { 1 } );
    // Focusing the list opens it; clearing both state and focus below closes it again.
    scene.Focus( list );
    Frames( 1 );
    EXPECT_EQ( Pixel( 400, 545 ), Picture( 26 ) ) << "the open list's field over the stack";
    EXPECT_EQ( Pixel( 400, 520 ), Picture( 27 ) ) << "its bottom edge, 120 below its top at 640";
    list->state = WIDGET_STATE_IDLE;
    scene.menu.control_focused = nullptr;
    Frames( 1 );
    EXPECT_EQ( Pixel( 400, 545 ), Picture( 40 ) ) << "closed: the stack's background";
    EXPECT_EQ( Pixel( 400, 620 ), Picture( 26 ) ) << "the closed field";
}

// The open list's rows: entry 0 chosen (focus colour), the pointer over
// entry 1 (selection colour), the same letter in each, so the colour bands
// lie one pitch apart.
TEST_F( ControlDrawTest, OpenListRowsLieOnePitchApartAtBothScreenSizes ) {
    struct Row {
        const char *fault;
        int32_t width, height;
        int32_t pitch;
        int32_t bottom, top;  // the open frame's bottom and top rows
    } rows[] = {
        { "1080: rows of 40 and a gap", 1920, 1080, 41, 520, 639 },
        // At 640: the list at 64 + 356 = 420, 24 high, top 444; 71 below it.
        { "640: rows of 24 at a pitch of 25", 1024, 768, 25, 373, 443 },
    };
    for ( const Row &row : rows ) {
        // Resizing only when the width differs; after the second row the window stays at 1024 x
        // 768.
        if ( client.screen_ref.width != row.width ) {
            Resize( row.width, row.height );
            ASSERT_TRUE( WaitForSize( row.width, row.height ) ) << row.fault;
        }
        ControlScene &scene = NewScene();
        scene.List( 200, 600, 590, { "a", "a", "a" }, 0 );
        scene_->Show();
        shown_control_t *list = scene.At( { 0 } );
        // The pointer over entry 1 gives it the selection colour while entry 0, the chosen one,
        // takes the focus colour.
        list->entry_under_hover = 1;
        scene.Focus( list );
        Frames( 1 );
        // Only the left half and the lower three quarters are scanned, where the open list lies.
        const Extent chosen = ExtentOf( 0, 0, row.width / 2, row.height * 3 / 4, kFocus );
        const Extent hover = ExtentOf( 0, 0, row.width / 2, row.height * 3 / 4, kSelection );
        ASSERT_GE( chosen.y_min, 0 ) << row.fault;
        ASSERT_GE( hover.y_min, 0 ) << row.fault;
        // Rows grow upward, so entry 0 sits one pitch above entry 1 and both differences come out
        // positive, e.g. 41 at 1080.
        EXPECT_EQ( chosen.y_min - hover.y_min, row.pitch ) << row.fault;
        EXPECT_EQ( chosen.y_max - hover.y_max, row.pitch ) << row.fault;
        // The x scales with the window, 400 at 1920 and 213 at 1024; the pixel inside each edge
        // must differ, so the edge is a single row at exactly that height.
        EXPECT_EQ( Pixel( 400 * row.width / 1920, row.bottom ), Picture( 27 ) ) << row.fault << ": bottom edge";
        EXPECT_NE( Pixel( 400 * row.width / 1920, row.bottom - 1 ), Picture( 27 ) ) << row.fault;
        EXPECT_EQ( Pixel( 400 * row.width / 1920, row.top ), Picture( 30 ) ) << row.fault << ": top edge";
        EXPECT_NE( Pixel( 400 * row.width / 1920, row.top + 1 ), Picture( 30 ) ) << row.fault;
    }
}

// --- Text edits ---------------------------------------------------------------------

TEST_F( ControlDrawTest, TheCaretBlinksCentredOnTheTextsLeftEdge ) {
    ControlScene &scene = NewScene();
    scene.Widget( CONTROL_TEXTEDIT, 200, 300, 400, 58 );
    scene_->Show();
    scene.Focus( scene.At( { 0 } ) );
    int32_t shown = 0, hidden = 0;
    // Sixty frames with exactly 30 shown and 30 hidden means the counter runs through one full
    // blink cycle here, one step per frame.
    for ( int32_t frame = 0; frame < 60; frame++ ) {
        Frames( 1 );
        const bool visible = client.ui_state.caret_blink_counter < 30;
        const Extent caret = ExtentOf( 200, 300, 300, 358, kFocus );  // the empty box holds only the caret
        if ( visible ) {
            shown++;
            ASSERT_GE( caret.x_min, 0 ) << "counter " << client.ui_state.caret_blink_counter;
            // The text starts 6 pixels in, at 206: the caret's ink lies
            // around it, no more than two pixels off centre.
            const int32_t centre2 = caret.x_min + caret.x_max;
            // Comparing twice the centre avoids halving: ink from 205 to 207 gives 412, and the
            // tolerance of 4 allows two pixels either way.
            EXPECT_NEAR( centre2, 2 * 206, 4 ) << caret.x_min << " .. " << caret.x_max;
        } else {
            hidden++;
            EXPECT_EQ( caret.x_min, -1 ) << "counter " << client.ui_state.caret_blink_counter;
        }
    }
    EXPECT_EQ( shown, 30 );
    EXPECT_EQ( hidden, 30 );
}

TEST_F( ControlDrawTest, ARightAlignedTextEndsOnTheMarginWithoutItsTrailingBlank ) {
    ControlScene &scene = NewScene();
    // The two labels differ only by the trailing blank; equal ink extents show the blank is left
    // out of the alignment.
    scene.Widget( CONTROL_LABEL, 200, 600, 400, 58, "abc", 1 );
    scene.Widget( CONTROL_LABEL, 200, 400, 400, 58, "abc ", 1 );
    Show();
    const Extent plain = ExtentOf( 200, 600, 600, 658, kSceneColour );
    const Extent blank = ExtentOf( 200, 400, 600, 458, kSceneColour );
    ASSERT_GE( plain.x_max, 0 );
    EXPECT_EQ( blank.x_min, plain.x_min );
    EXPECT_EQ( blank.x_max, plain.x_max );
    // The ink must end within 6 pixels inside the right edge at 600, i.e. at a column from 588
    // through 594.
    EXPECT_LE( plain.x_max, 600 - 6 );
    EXPECT_GE( plain.x_max, 600 - 6 - 6 ) << "the c's ink ends near its advance";
}

TEST_F( ControlDrawTest, ABoxLowerThanTheTextDrawsItsFrameOnly ) {
    ControlScene &scene = NewScene();
    scene.Widget( CONTROL_TEXTEDIT, 200, 300, 400, 20, "MMM" );
    Show();
    // The checked band, y 280..340, reaches 20 pixels past the box on both sides, so no text ink
    // may appear even overflowing it.
    EXPECT_EQ( CountColour( 200, 280, 600, 340, kSceneColour ), 0 );
    // The frame's pictures, 27 or 30, must still be drawn inside the box.
    EXPECT_GT( CountColour( 200, 300, 600, 320, Picture( 27 ) ) + CountColour( 200, 300, 600, 320, Picture( 30 ) ),
               0 );
}

// --- Drag and drop --------------------------------------------------------------------

TEST_F( ControlDrawTest, AMatchingTargetGlowsAtAQuarterHalfWayThroughADrag ) {
    ControlScene &scene = NewScene();
    scene.Widget( CONTROL_LABEL, 200, 200, 100, 100 );  // dragged
    scene.Widget( CONTROL_LABEL, 600, 200, 300, 300 );  // target
    scene_->Show();
    Frames( 1 );
    const UiRgb before = Pixel( 750, 350 );
    // The mask and the drop zone share bit 1, so the label at { 1 } is a matching target for a
    // drag from { 0 }.
    scene.At( { 0 } )->definition.drag_target_zone_mask = 1;
    scene.At( { 1 } )->definition.drop_zone_id = 1;
    scene.menu.drag_and_drop_start = scene.At( { 0 } );
    // Halfway through the drag's distance; with the fill's alpha also at 0.5 the glow covers the
    // target at a quarter.
    scene.menu.drag_distance_max_relative_ref = 0.5f;
    Frames( 1 );
    // The glow's fill, picture 64, at alpha 0.5 x 0.5 over what was there.
    const UiRgb fill = Picture( 64 );
    const UiRgb after = Pixel( 750, 350 );
    for ( int32_t i = 0; i < 3; i++ ) {
        // E.g. a red channel of 194 in the fill over 0 before gives about 48.5, within 2.
        EXPECT_NEAR( after[ i ], 0.25 * fill[ i ] + 0.75 * before[ i ], 2.0 ) << "channel " << i;
    }
    // Cleared before teardown so the menu no longer points at a control of the scene about to be
    // destroyed.
    scene.menu.drag_and_drop_start = nullptr;
}

}  // namespace
