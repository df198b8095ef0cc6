// The control drawing without a window: reference lengths in pixels, the
// drop-down list's geometry, glow and alpha during a drag, the scrollable
// content height, where each control's visible box lands, and the views of
// text controls (which line and character a text starts at, where the caret
// and an aligned line stand). Text is measured with hand-made faces whose
// every character is 10 pixels wide; the pictures and glyphs go nowhere, and
// the text pen tells where a line was written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_mtocpertexture.h"
#include "c_main.h"
#include "c_screen_ref.h"
#include "c_shown_control.h"
#include "c_text_measure.h"
#include "c_texture_manager.h"
#include "c_ui_state.h"
#include "cs_error.h"
#include "test_control_draw_support.h"
#include "test_support.h"

namespace {

// Every face gets this fixed advance in SetUp, so a text's pixel width is ten times its character
// count; for example, "abc" is 30 wide.
const int32_t kAdvance = 10;      // every character
const int32_t kLineHeight = 40;   // lh
const int32_t kTextHeight = 30;   // th: gap 10
// Draw writes this to the pen before each walk and returns the pen afterwards, so a result still
// equal to it means no text was written at all.
const int32_t kPenUntouched = -12345;
// The title label sits at x 0 with a 6-unit margin and writes one 10-wide letter, leaving the pen
// at 16; a list that writes no entry text returns this value.
const int32_t kTitlePen = 6 + 10;  // after the one-letter label at x 0

class ControlViewTest : public ::testing::Test {
  protected:
    // Builds the font state the drawing reads: one rendered face per font face index, each with
    // the same metrics, plus a 1920 x 1080 screen whose root clip is 1728 units wide.
    void SetUp() override {
        TestCoreUp();
        ScreenRefInit( &client.screen_ref );
        ScreenRefUpdate( &client.screen_ref, 1920, 1080 );
        // The face array starts with FONT_FACE_QTY empty elements, which the loop then fills in
        // place through FontManagerGetRenderedFaceByIndex.
        ASSERT_EQ( SUCCESS, MArrayCreate( &font_manager.rendered_faces, (int32_t)sizeof( RenderedFace ),
                                          &rendered_face_class_methods ) );
        ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &font_manager.rendered_faces, FONT_FACE_QTY ) );
        for ( int32_t i = 0; i < FONT_FACE_QTY; i++ ) {
            RenderedFace *face = FontManagerGetRenderedFaceByIndex( i );
            RenderedFaceSetFixedAdvance( face, kAdvance, 1.0f );
            face->texture_id = 5;
            // The shadow offset test divides this pixel size by the atlas sizes set below: 0.05 x
            // 34 / 40 horizontally and 0.05 x 34 / 3800 vertically.
            face->pixel_size = 34;
            face->line_height = kLineHeight;
            face->text_height = kTextHeight;
            face->line_gap = kLineHeight - kTextHeight;
            face->glyph_width_max = 40;
            face->glyph_height_max = 40;
            face->atlas_width = 40;
            face->atlas_height = 95 * 40;
            face->load_screen_height = 1080;
            face->size_scale = 1.0;
            // Face 2 is the only face without SDF; the title style selects it, and it shows a
            // shadow alpha of -1 rather than 0.
            face->sdf = i != 2;
        }
        GalTocSetUp( &client.toc_dynamic_2d );
        // The pen position, face index and uniforms are global, so they are cleared here to keep
        // one test's last text out of the next test.
        print_state = {};
    }
    void TearDown() override {
        toc_tDestroy( &client.toc_dynamic_2d );
        for ( int32_t i = 0; i < MArraySize( &font_manager.rendered_faces ); i++ ) {
            FontManagerGetRenderedFaceByIndex( i )->texture_id = TEXTURE_ID_INVALID;  // no atlas to give back
        }
        FontManagerDestroy();
        // Resets the screen reference after FontManagerDestroy, so the next test starts from its
        // own ScreenRefUpdate and not from this test's window size.
        ScreenRefInit( &client.screen_ref );
    }
};

// --- Lengths ------------------------------------------------------------------------

TEST( ControlPx, ReferenceLengthsAndNaturalSizesRoundHalfAwayAndAreAtLeastOne ) {
    // Each row scales a reference length by used_height / 1080, rounds half away from zero and
    // clamps the result to at least 1. For example, 6 x 640 / 1080 = 3.56 becomes 4, and 3 x 540 /
    // 1080 = 1.5 becomes 2.
    struct Row {
        const char *fault;
        int32_t v, used_height, px;
    } rows[] = {
        { "at 1080 a unit is a pixel: the margin", 6, 1080, 6 },
        { "a drop-down row", 40, 1080, 40 },
        { "the big button's height", 58, 1080, 58 },
        { "at 640 the margin 3.56 rounds up", 6, 640, 4 },
        { "px(58) at 640 is 34.4", 58, 640, 34 },
        { "a row at 640 is 23.7", 40, 640, 24 },
        { "a three-entry list at 640 is 71.1", 120, 640, 71 },
        { "half a pixel goes away from zero", 3, 540, 2 },
        { "nothing becomes one pixel", 0, 1080, 1 },
        { "half a pixel is still one", 1, 540, 1 },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( ShownControlPx( row.v, row.used_height ), row.px ) << row.fault;
    }
    // Natural sizes are a quarter of the scaled texel count. 64 texels at 1080 give 16, and at 640
    // they give 64 x 640 / 4320 = 9.48, which rounds to 9. The same half-away rounding and floor
    // of one apply.
    struct Natural {
        const char *fault;
        int32_t texels, used_height, px;
    } naturals[] = {
        { "a 64-texel picture at 1080 is 16 pixels", 64, 1080, 16 },
        { "at 640 9.48", 64, 640, 9 },
        { "one texel at 1080 is a quarter pixel, kept as one", 1, 1080, 1 },
        { "two texels at 1080, half a pixel, away from zero", 2, 1080, 1 },
        { "six texels at 1080, 1.5", 6, 1080, 2 },
    };
    for ( const Natural &row : naturals ) {
        EXPECT_EQ( ShownControlNaturalSize( row.texels, row.used_height ), row.px ) << row.fault;
    }
}

// The list's geometry is taken once in reference units and once in pixels. Units stay fixed
// whatever the window size; pixels follow the used height, which is 640 for a 1024 x 768 window.
TEST_F( ControlViewTest, DropDownGeometryInUnitsAndInPixelsAtBothHeights ) {
    ControlScene scene;
    scene.Stack( CONTROL_STACK_FREE, 1728, 1080 );
    // Three entries make a 120-unit list of 40-unit rows. The selected index does not affect the
    // geometry.
    scene.List( 200, 600, 590, { "a", "b", "c" }, 0 );
    scene.Show();
    const shown_control_t *list = scene.At( { 0 } );
    struct Row {
        const char *fault;
        int32_t width, height;
        bool pixels;
        int32_t list_height, row_height, gap;
    } rows[] = {
        { "units: three rows of 40 without gaps", 1920, 1080, false, 120, 40, 0 },
        { "pixels at 1080: a row 40, a pitch of 41", 1920, 1080, true, 120, 40, 1 },
        { "pixels at 640: 71 high, rows of 24 at a pitch of 25", 1024, 768, true, 71, 24, 1 },
        { "units do not follow the window", 1024, 768, false, 120, 40, 0 },
    };
    // In pixels, a one-pixel gap is added between rows, but the list height is still the scaled
    // 120 rather than three pitches: at 640, 120 becomes 71 and 40 becomes 24.
    for ( const Row &row : rows ) {
        ScreenRefUpdate( &client.screen_ref, row.width, row.height );
        int32_t list_height = -1, row_height = -1, gap = -1;
        ControlDropdownListGetGeometry( list, &list_height, &row_height, &gap, row.pixels );
        EXPECT_EQ( list_height, row.list_height ) << row.fault;
        EXPECT_EQ( row_height, row.row_height ) << row.fault;
        EXPECT_EQ( gap, row.gap ) << row.fault;
    }
}

// --- Glow and alpha -----------------------------------------------------------------

TEST_F( ControlViewTest, GlowAndAlphaDuringADragHalfWayOut ) {
    // Three image buttons take part in a drag at half the maximum distance: the dragged one, one
    // whose drop zone is in the dragged control's mask, and one whose zone is outside it.
    ControlScene scene;
    scene.Stack( CONTROL_STACK_FREE, 1728, 1080 );
    scene.Widget( CONTROL_IMAGEBUTTON, 0, 0, 40, 40 );    // the dragged control
    scene.Widget( CONTROL_IMAGEBUTTON, 100, 0, 40, 40 );  // a target of zone 2
    scene.Widget( CONTROL_IMAGEBUTTON, 200, 0, 40, 40 );  // zone 4: not a target
    scene.Show();
    shown_control_t *dragged = scene.At( { 0 } );
    shown_control_t *target = scene.At( { 1 } );
    shown_control_t *other = scene.At( { 2 } );
    // The mask 0x3 includes zone 2 but not zone 4, which decides which of the other two buttons
    // counts as a drop target.
    dragged->definition.drag_target_zone_mask = 0x3;
    target->definition.drop_zone_id = 0x2;
    other->definition.drop_zone_id = 0x4;
    scene.menu.drag_and_drop_start = dragged;
    // With no drag, the scene constructor leaves this value at 0. The alpha values expected below
    // (0.5 for the copy, 0.75 in place) belong to this halfway value.
    scene.menu.drag_distance_max_relative_ref = 0.5f;
    struct Row {
        const char *fault;
        shown_control_t *control;
        int32_t state;
        bool drag_pass, in_dragged;
        float glow, alpha;
    } rows[] = {
        { "the copy under the pointer fades in", dragged, WIDGET_STATE_SELECTED, true, false, 0.0f, 0.5f },
        { "the dragged control in place, selected", dragged, WIDGET_STATE_SELECTED, false, true, 0.5f, 0.75f },
        { "the dragged control in place, idle", dragged, WIDGET_STATE_IDLE, false, true, 0.0f, 0.75f },
        { "an idle matching target lights up", target, WIDGET_STATE_IDLE, false, false, 0.5f, 1.0f },
        { "a selected matching target stays lit", target, WIDGET_STATE_SELECTED, false, false, 1.0f, 1.0f },
        { "a zone outside the mask stays dark", other, WIDGET_STATE_IDLE, false, false, 0.0f, 1.0f },
        { "a focused control without a part in the drag", other, WIDGET_STATE_FOCUSED, false, false, 1.0f, 1.0f },
    };
    // Only the UI context is set in the control context; the glow and alpha call reads the drag
    // flags and the drawn menu through it.
    control_draw_context_t d = {};
    d.ui_context = &scene.draw;
    scene.draw.drawn_menu = &scene.menu;
    for ( const Row &row : rows ) {
        row.control->state = row.state;
        // The two flags separate three cases: the floating copy drawn in the drag pass, the
        // control drawn in its place inside the dragged control, and every other control.
        scene.draw.drawing_drag = row.drag_pass;
        scene.draw.in_dragged_control = row.in_dragged;
        float glow = -1.0f, alpha = -1.0f;
        ShownControlGetGlowAndAlpha( row.control, &d, &glow, &alpha );
        EXPECT_FLOAT_EQ( glow, row.glow ) << row.fault;
        EXPECT_FLOAT_EQ( alpha, row.alpha ) << row.fault;
    }
    // Without a drag a matching zone gets no glow.
    scene.menu.drag_and_drop_start = nullptr;
    // The menu pointer is cleared, but the flags are reset too, so that no flag from the last
    // table row affects this case.
    scene.draw.drawing_drag = 0;
    scene.draw.in_dragged_control = 0;
    target->state = WIDGET_STATE_IDLE;
    float glow = -1.0f, alpha = -1.0f;
    ShownControlGetGlowAndAlpha( target, &d, &glow, &alpha );
    EXPECT_FLOAT_EQ( glow, 0.0f );
    EXPECT_FLOAT_EQ( alpha, 1.0f );
}

// A nested stack at (100, 100) holds one label, and a second label sits beside it. The nested
// stack is made the drag start to test which controls count as inside it.
TEST_F( ControlViewTest, TheDrawingMarksWhatLiesInsideTheDraggedControl ) {
    ControlScene scene;
    scene.Stack( CONTROL_STACK_FREE, 1728, 1080 );
    scene.Stack( CONTROL_STACK_FREE, 300, 100 );
    scene.Widget( CONTROL_LABEL, 10, 10, 100, 40 );
    scene.End();
    scene.Widget( CONTROL_LABEL, 400, 10, 100, 40 );
    scene.Show();
    scene.Place( { 0 }, 100, 100 );
    scene.menu.drag_and_drop_start = scene.At( { 0 } );
    // Both the drag start itself and its child count as inside; the root, which contains the drag
    // start, does not.
    EXPECT_TRUE( ShownControlIsInsideDragStart( scene.At( { 0, 0 } ), &scene.menu ) );
    EXPECT_TRUE( ShownControlIsInsideDragStart( scene.At( { 0 } ), &scene.menu ) );
    EXPECT_FALSE( ShownControlIsInsideDragStart( scene.At( { 1 } ), &scene.menu ) );
    EXPECT_FALSE( ShownControlIsInsideDragStart( scene.At( {} ), &scene.menu ) );
    // The last control drawn decides the flag.
    MTreeNodeVisit visit = { scene.At( { 0, 0 } ), scene.At( { 0 } ), 0, 1, 2 };
    scene.draw.drawn_menu = &scene.menu;
    // A full walk ends on the label beside the stack, so the flag left after the walk belongs to
    // that outside label and not to the nested one.
    ASSERT_EQ( SUCCESS, MTreeForEach( &scene.menu.tree, ShownControlDraw, &scene.draw ) );
    EXPECT_FALSE( scene.draw.in_dragged_control ) << "the last control lies outside the drag";
    ASSERT_EQ( SUCCESS, ShownControlDraw( &visit, &scene.draw ) );
    EXPECT_TRUE( scene.draw.in_dragged_control );
}

// --- Content height -----------------------------------------------------------------

TEST_F( ControlViewTest, ScrollableContentHeightIsMeasuredOncePerRebuild ) {
    // A vertical stack's content height is the sum of its children's heights plus the spacing
    // between them: 58 + 40 + 40 + 2 x 10 = 158. The second, empty stack checks the case with no
    // children.
    ControlScene scene;
    scene.Stack( CONTROL_STACK_FREE, 1728, 1080 );
    scene.Stack( CONTROL_STACK_VERTICAL, 400, 300 );
    scene.Widget( CONTROL_LABEL, 0, 0, 100, 58 );
    scene.Widget( CONTROL_LABEL, 0, 0, 100, 40 );
    scene.Widget( CONTROL_LABEL, 0, 0, 100, 40 );
    scene.End();
    scene.Stack( CONTROL_STACK_VERTICAL, 400, 300 );
    scene.End();
    scene.Show();
    shown_control_t *stack = scene.At( { 0 } );
    stack->definition.spacing_y = 10;
    EXPECT_EQ( ShownControlGetScrollableContentHeight( stack, &scene.menu ), 58 + 40 + 40 + 2 * 10 );
    scene.At( { 0, 2 } )->definition.height_ref = 100;
    // The first measurement is cached in the control, so changing a child's height has no effect
    // until ShownControlResetLayoutState clears the cache.
    EXPECT_EQ( ShownControlGetScrollableContentHeight( stack, &scene.menu ), 158 ) << "kept until the rebuild";
    MTreeForEach( &scene.menu.tree, ShownControlResetLayoutState, nullptr );
    // After the reset the height is measured again: 58 + 40 + 100 + 20 = 218.
    EXPECT_EQ( ShownControlGetScrollableContentHeight( stack, &scene.menu ), 58 + 40 + 100 + 20 );
    // A server menu may hold children without height: they take no room.
    MTreeForEach( &scene.menu.tree, ShownControlResetLayoutState, nullptr );
    scene.At( { 0, 1 } )->definition.height_ref = 0;
    scene.At( { 0, 2 } )->definition.height_ref = -5;
    // Zero and negative heights add nothing, but both spacings are still counted, giving 58 + 20 =
    // 78.
    EXPECT_EQ( ShownControlGetScrollableContentHeight( stack, &scene.menu ), 58 + 0 + 0 + 20 );
    EXPECT_EQ( ShownControlGetScrollableContentHeight( scene.At( { 1 } ), &scene.menu ), 0 ) << "no children";
}

// The reset is called directly on a text edit after its layout fields are set to non-zero values.
TEST_F( ControlViewTest, TheRebuildResetsTheDrawingState ) {
    ControlScene scene;
    scene.Stack( CONTROL_STACK_FREE, 1728, 1080 );
    scene.Widget( CONTROL_TEXTEDIT, 0, 0, 100, 40 );
    scene.Show();
    shown_control_t *edit = scene.At( { 0 } );
    struct Row {
        int32_t offset_before, offset_after;
    } rows[] = { { VERTICAL_OFFSET_UNDEFINED, 0 }, { -200, -200 }, { 0, 0 } };
    for ( const Row &row : rows ) {
        edit->vertical_offset_ref = row.offset_before;
        edit->persistent_multiline_shift = 3;
        edit->persistent_horizontal_shift = 7;
        edit->scrollable_content_height_ref = 99;
        MTreeNodeVisit visit = { edit, scene.At( {} ), 0, 1, 1 };
        EXPECT_EQ( ShownControlResetLayoutState( &visit, nullptr ), 0 );
        EXPECT_EQ( edit->vertical_offset_ref, row.offset_after ) << "from " << row.offset_before;
        EXPECT_EQ( edit->persistent_multiline_shift, 0 );
        EXPECT_EQ( edit->persistent_horizontal_shift, 0 );
        EXPECT_EQ( edit->scrollable_content_height_ref, -1 );
    }
}

// --- Boxes --------------------------------------------------------------------------

struct Box {
    // Copies a control's absolute clipped box, so that whole boxes can be compared and printed in
    // gtest expectations.
    int32_t x_min, y_min, x_max, y_max;
    bool valid;
    bool operator==( const Box &o ) const {
        return x_min == o.x_min && y_min == o.y_min && x_max == o.x_max && y_max == o.y_max && valid == o.valid;
    }
};
// Lets gtest print a Box when an expectation fails, marking a box that is not valid.
std::ostream &operator<<( std::ostream &out, const Box &b ) {
    return out << "(" << b.x_min << ", " << b.y_min << ")-(" << b.x_max << ", " << b.y_max << ")"
               << ( b.valid ? "" : " invalid" );
}
Box BoxOf( const shown_control_t *c ) {
    return { c->bbox_ref_abs.x_min, c->bbox_ref_abs.y_min, c->bbox_ref_abs.x_max, c->bbox_ref_abs.y_max,
             c->bbox_ref_abs.is_valid };
}
// An invalid box is expected to carry -1 in every corner, not just a cleared valid flag.
const Box kInvalid = { -1, -1, -1, -1, false };

// Each control's box is its parent's corner plus its own offset, clipped to the parent's box. The
// width or height cut away on the low side is recorded as the shift.
TEST_F( ControlViewTest, EachControlIsPlacedFromItsParentAndClippedToIt ) {
    ControlScene scene;
    // The root stack is defined 1900 wide, but its box is cut to the root clip of 1728.
    scene.Stack( CONTROL_STACK_FREE, 1900, 1080 );  // wider than the root clip
    scene.Stack( CONTROL_STACK_FREE, 400, 300 );    // [0] at (100, 100)
    scene.Widget( CONTROL_LABEL, -50, 20, 100, 40 );  // [0, 0]: half left of its parent
    scene.End();
    // This label starts at x 1750, past the 1728 clip, so it gets no box.
    scene.Widget( CONTROL_LABEL, 1750, 100, 100, 40 );  // [1]: right of the root clip
    scene.Widget( CONTROL_LABEL, 1700, 100, 100, 40 );  // [2]: cut by the root clip
    // The stack is later placed at (1000, 500) with a width of 100, so its child's range 1200 to
    // 1250 lies entirely to its right.
    scene.Stack( CONTROL_STACK_FREE, 100, 100 );        // [3]: its child lies wholly outside
    scene.Widget( CONTROL_LABEL, 200, 0, 50, 40 );
    scene.End();
    scene.Show();
    scene.Place( { 0 }, 100, 100 );
    scene.Place( { 3 }, 1000, 500 );
    // A grandchild, to see that it keeps its place relative to the cut child.
    shown_control_t *cut = scene.At( { 0, 0 } );
    // One full walk fills every box, and the table below reads them.
    ASSERT_EQ( SUCCESS, scene.Draw() );
    struct Row {
        const char *fault;
        std::vector<int32_t> path;
        Box box;
        int32_t x_shift, y_shift;
    } rows[] = {
        { "the root is cut to 1728 units", {}, { 0, 0, 1728, 1080, true }, 0, 0 },
        { "a stack inside", { 0 }, { 100, 100, 500, 400, true }, 0, 0 },
        { "half left: the cut width is the shift", { 0, 0 }, { 100, 120, 150, 160, true }, 50, 0 },
        { "right of x 1728 never drawn", { 1 }, kInvalid, -1, -1 },
        { "cut at 1728", { 2 }, { 1700, 100, 1728, 140, true }, 0, 0 },
        { "outside its parent", { 3, 0 }, kInvalid, -1, -1 },
    };
    for ( const Row &row : rows ) {
        const shown_control_t *c = scene.At( row.path );
        EXPECT_EQ( BoxOf( c ), row.box ) << row.fault;
        if ( row.box.valid ) {
            EXPECT_EQ( c->bbox_ref_x_shift, row.x_shift ) << row.fault;
            EXPECT_EQ( c->bbox_ref_y_shift, row.y_shift ) << row.fault;
        }
    }
    // A child of the cut control at x 10 lies 10 units right of the cut
    // control's own corner (x 50), that is at 60, and is cut at 100 again.
    shown_control_t grandchild = *cut;
    grandchild.definition.x_ref = 10;
    grandchild.definition.y_ref = 0;
    grandchild.definition.width_ref = 40;
    grandchild.definition.height_ref = 10;
    grandchild.definition.text = {};
    grandchild.definition.entries = {};
    MTreeNodeVisit visit = { &grandchild, cut, 0, 1, 3 };
    scene.draw.drawn_menu = &scene.menu;
    ASSERT_EQ( SUCCESS, ShownControlDraw( &visit, &scene.draw ) );
    // The grandchild spans x 60 to 100 and the parent's clip ends at 100, so the box is zero wide
    // but valid. The 40 units cut become the shift. Its y range is 120 to 130.
    EXPECT_EQ( BoxOf( &grandchild ), ( Box{ 100, 120, 100, 130, true } ) ) << "touching the edge: zero wide, valid";
    EXPECT_EQ( grandchild.bbox_ref_x_shift, 40 );
    // Invalid parents pass on invalid boxes.
    grandchild.definition.x_ref = 0;
    // Once the parent's box is invalid, the child also gets kInvalid, whatever its own offset.
    cut->bbox_ref_abs.is_valid = false;
    ASSERT_EQ( SUCCESS, ShownControlDraw( &visit, &scene.draw ) );
    EXPECT_EQ( BoxOf( &grandchild ), kInvalid );
}

// In this frame y grows upward, and a negative vertical offset moves a scrollable stack's children
// up by its size. Children that end up outside the stack's range of 100 to 400 get no box.
TEST_F( ControlViewTest, AScrolledStackDrawsItsChildrenHigherAndDropsThoseThatLeaveIt ) {
    ControlScene scene;
    scene.Stack( CONTROL_STACK_FREE, 1728, 1080 );
    scene.Stack( CONTROL_STACK_VERTICAL, 400, 300 );
    // At y 250 inside the stack at 100, this label spans 350 to 390. After scrolling by -200 it
    // would start at 550, above the stack's top.
    scene.Widget( CONTROL_LABEL, 0, 250, 100, 40 );   // top of the content
    scene.Widget( CONTROL_LABEL, 0, 0, 100, 40 );
    // This label first spans -80 to -40, below the stack's bottom at 100. Scrolling by -200 moves
    // it to 120 to 160.
    scene.Widget( CONTROL_LABEL, 0, -180, 100, 40 );  // below the stack until scrolled
    scene.End();
    scene.Show();
    scene.Place( { 0 }, 100, 100 );
    shown_control_t *stack = scene.At( { 0 } );
    stack->definition.scrollable = 1;
    // With no spacing, the content height is just 3 x 40 = 120, which is the value read at the end
    // of the test.
    stack->definition.spacing_y = 0;
    ASSERT_EQ( SUCCESS, scene.Draw() );
    EXPECT_EQ( BoxOf( scene.At( { 0, 0 } ) ), ( Box{ 100, 350, 200, 390, true } ) );
    EXPECT_EQ( BoxOf( scene.At( { 0, 1 } ) ), ( Box{ 100, 100, 200, 140, true } ) );
    EXPECT_EQ( BoxOf( scene.At( { 0, 2 } ) ), kInvalid );
    stack->vertical_offset_ref = -200;
    ASSERT_EQ( SUCCESS, scene.Draw() );
    EXPECT_EQ( BoxOf( scene.At( { 0, 0 } ) ), kInvalid ) << "550 is above the stack's top at 400";
    EXPECT_EQ( BoxOf( scene.At( { 0, 1 } ) ), ( Box{ 100, 300, 200, 340, true } ) ) << "200 higher";
    EXPECT_EQ( BoxOf( scene.At( { 0, 2 } ) ), ( Box{ 100, 120, 200, 160, true } ) ) << "scrolled into view";
    // The content height is cached at the first draw, before the offset changes. After that draw
    // it is 120.
    EXPECT_EQ( stack->scrollable_content_height_ref, 120 ) << "measured at its first draw";
}

// The dragged copy is placed from the pointer, not from its parent. At 1024 x 768 the used height
// is 640, which leaves 64 pixels (108 units) above and below.
TEST_F( ControlViewTest, TheDraggedCopyFollowsThePointerAnywhereInTheWindow ) {
    ScreenRefUpdate( &client.screen_ref, 1024, 768 );  // margins above and below
    ControlScene scene;
    scene.Stack( CONTROL_STACK_FREE, 1728, 1080 );
    scene.Widget( CONTROL_IMAGEBUTTON, 100, 100, 40, 40 );
    scene.Show();
    shown_control_t *dragged = scene.At( { 0 } );
    scene.menu.drag_and_drop_start = dragged;
    // The stored start offset is applied to the pointer: the copy's corner is at x 522 - 10 = 512.
    scene.menu.drag_and_drop_start_x_compensated = 10;
    scene.menu.drag_and_drop_start_y_compensated = 5;
    scene.draw.drawing_drag = 1;
    scene.draw.drawn_menu = &scene.menu;
    // The visit has no parent, so the copy is not clipped to any control, only to the window.
    MTreeNodeVisit visit = { dragged, nullptr, 0, 0, 0 };
    // The pointer at window pixel (522, 2): the copy's corner at (512, 7),
    // drawing row 760 in the top margin: 512 x 1080 / 640 = 864 and
    // 760 x 1080 / 640 - 108 = 1174.
    client.mouse_x = 522;
    client.mouse_y = 2;
    ASSERT_EQ( SUCCESS, ShownControlDraw( &visit, &scene.draw ) );
    // The window's 768 rows span 768 x 1080 / 640 = 1296 units starting 108 below zero, so its top
    // is at 1188. The copy's 40-unit height is cut to 14.
    EXPECT_EQ( BoxOf( dragged ), ( Box{ 864, 1174, 904, 1188, true } ) ) << "cut by the window's top at 1188";
    EXPECT_FALSE( scene.draw.in_dragged_control ) << "the copy is not the control in place";
    // Outside the window the copy is not drawn and keeps its box.
    client.mouse_x = 5;
    ASSERT_EQ( SUCCESS, ShownControlDraw( &visit, &scene.draw ) );
    EXPECT_EQ( BoxOf( dragged ), ( Box{ 864, 1174, 904, 1188, true } ) );
    // The pointer position is global, so it is reset here to keep it out of later tests.
    client.mouse_x = 0;
    client.mouse_y = 0;
}

// --- Text views ---------------------------------------------------------------------

// One control of a scene drawn alone under the root.
class TextViewTest : public ControlViewTest {
  protected:
    // Each call replaces the whole scene, which destroys the previous scene's trees. The control
    // always sits at (100, 100), so its text starts at 106 after the 6-unit margin.
    shown_control_t *Make( int32_t type, int16_t width, int16_t height, const char *text, uint8_t alignment = 0 ) {
        scene_.reset( new ControlScene );
        scene_->Stack( CONTROL_STACK_FREE, 1728, 1080 );
        scene_->Widget( type, 100, 100, width, height, text, alignment );
        scene_->Show();
        return scene_->At( { 0 } );
    }
    // Draws; the pen where the last text drawn ended, kPenUntouched when
    // nothing was written.
    int32_t Draw( bool caret_visible = false ) {
        // The pen is reset before each walk, so that any text left over from an earlier draw
        // cannot look like this draw's output.
        print_state.x = kPenUntouched;
        scene_->draw.caret_visible = caret_visible;
        EXPECT_EQ( SUCCESS, scene_->Draw() );
        return print_state.x;
    }
    std::unique_ptr<ControlScene> scene_;
};

// The text wraps into five lines of five characters each (the last has four): "aaaa " starts at 0,
// "bbbb " at 5, "cccc " at 10, "dddd " at 15 and "eeee" at 20. The shift is the first line shown,
// and two lines fit.
TEST_F( TextViewTest, AMultiLineEditScrollsJustEnoughToShowTheCursorLine ) {
    // Inner width 67: wrap width 55 holds "aaaa " (50) but not "aaaa b" (60).
    // Inner height 80: two rows of 40.
    shown_control_t *edit = Make( CONTROL_TEXTEDIT, 67, 80, "aaaa bbbb cccc dddd eeee" );
    // The control is focused so that the drawing follows its cursor. The rows then run in order,
    // each starting from the shift the previous row left.
    scene_->Focus( edit );
    struct Row {
        const char *fault;
        int32_t cursor, shift;
    } rows[] = {
        { "line 4 below the view: it becomes the last row", 22, 3 },
        { "line 3 is in view: nothing moves", 16, 3 },
        { "line 1 above the view: it becomes the first row", 6, 1 },
        { "line 2 still in view", 12, 1 },
        { "the end of the text stands on the last line", 24, 3 },
    };
    for ( const Row &row : rows ) {
        edit->cursor_position = row.cursor;
        Draw();
        EXPECT_EQ( edit->persistent_multiline_shift, row.shift ) << row.fault;
        EXPECT_EQ( edit->persistent_horizontal_shift, 0 ) << "a multi-line text never scrolls sideways";
    }
}

// The horizontal shift counts characters. It moves only when the cursor would fall outside the
// ten-character view, and it keeps the cursor at most at the right edge.
TEST_F( TextViewTest, ASingleLineEditKeepsTheCaretWithinOneCharacterOfTheRightMargin ) {
    // Inner width 112: wrap width 100, ten characters; 25 characters of text.
    shown_control_t *edit = Make( CONTROL_TEXTEDIT, 112, 40, "abcdefghijklmnopqrstuvwxy" );
    scene_->Focus( edit );
    struct Row {
        const char *fault;
        int32_t cursor, shift;
        int32_t caret_pen;  // where the pen stands after the caret
    } rows[] = {
        // The text starts at 100 + 6; the view from character 15 puts the
        // cursor 100 pixels in: the caret's advance centred there, 206 - 5,
        // then the caret's own 10.
        { "cursor at the end: the ten characters before it fill the view", 25, 15, 211 },
        { "moving left inside the view keeps it", 20, 15, 161 },
        { "left of the view: it starts at the cursor", 5, 5, 111 },
        { "back inside", 10, 5, 161 },
    };
    // The rows are stateful: cursor 20 keeps the shift of 15 from cursor 25, and cursor 10 keeps
    // the shift of 5 from cursor 5. For cursor 20 the caret ends at 106 + 50 - 5 + 10 = 161.
    for ( const Row &row : rows ) {
        edit->cursor_position = row.cursor;
        EXPECT_EQ( Draw( true ), row.caret_pen ) << row.fault;
        EXPECT_EQ( edit->persistent_horizontal_shift, row.shift ) << row.fault;
    }
    // Without the blink's visible half the pen ends after the run: the 11
    // characters from the view's start (the last one cut by the clip).
    edit->cursor_position = 25;
    // With the caret hidden, the pen ends after the last character of the run: 106 + 10 characters
    // x 10 = 206.
    EXPECT_EQ( Draw( false ), 106 + 10 * 10 ) << "the run: characters 15 to 24, the text ends first";
}

// When aligning a line, a trailing blank is not counted in its width, but it is still drawn. For
// right alignment the blank therefore hangs 10 past the margin, at 404.
TEST_F( TextViewTest, AlignedLinesLeaveATrailingBlankOut ) {
    struct Row {
        const char *fault;
        const char *text;
        uint8_t alignment;
        int16_t height;
        int32_t pen;
    } rows[] = {
        // A 300-wide label at 100: the text area 106 .. 394 (margins of 6).
        { "right: abc ends on the right margin", "abc", 1, 40, 394 },
        { "right: the blank after abc hangs past the margin", "abc ", 1, 40, 404 },
        { "left", "abc ", 0, 40, 146 },
        { "centred: (288 - 30) / 2 in", "abc ", 3, 40, 106 + 129 + 40 },
        // The run is the characters that fit and one more, cut by the clip.
        { "wider than the wrap width: from the left edge whatever the alignment", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
          1, 40, 106 + 290 },
        { "a multi-line right-aligned line ends on the margin", "abc", 1, 80, 394 },
        { "and its trailing blank hangs past it", "abc ", 1, 80, 404 },
    };
    // Each row builds a fresh 300-wide label. A height of 80 holds two rows of 40, which is the
    // multi-line case.
    for ( const Row &row : rows ) {
        Make( CONTROL_LABEL, 300, row.height, row.text, row.alignment );
        EXPECT_EQ( Draw(), row.pen ) << row.fault;
    }
}

// A 67-wide label wraps "aaaa bbbb" into two lines. Its 120 height holds three rows, so one row is
// left over to place by vertical alignment.
TEST_F( TextViewTest, LabelsShowTheirFirstRowsAndLowerAlignmentUsesTheLowestRow ) {
    // Three rows of 40 in 120; two lines "aaaa ", "bbbb".
    shown_control_t *label = Make( CONTROL_LABEL, 67, 120, "aaaa bbbb" );
    label->definition.vertical_alignment = 1;
    Draw();
    // The last line drawn is "bbbb", in the lowest row: its base line 100 +
    // 120 - 30 - (1 - (2 - 3)) x 40 = 110.
    EXPECT_EQ( print_state.y, 110 );
    label->definition.vertical_alignment = 0;
    Draw();
    EXPECT_EQ( print_state.y, 150 ) << "from the top: the second row";
    label->persistent_multiline_shift = 5;
    Draw();
    // Two lines fit in three rows, so the label never reads its multi-line shift.
    EXPECT_EQ( print_state.y, 150 ) << "all lines fit: the shift is not read";
}

// Each row shows a different way to leave no room for text: a height below the 30-unit text
// height, or a wrap width (the width minus two 6-unit margins) of zero or below one 10-unit
// character.
TEST_F( TextViewTest, ThingsThatLeaveNoRoomForTextDrawNoText ) {
    struct Row {
        const char *fault;
        int32_t type;
        int16_t width, height;
        const char *text;
    } rows[] = {
        { "a single line lower than the text height", CONTROL_TEXTEDIT, 200, 29, "abc" },
        { "a label lower than the text height", CONTROL_LABEL, 200, 20, "abc" },
        { "a multi-line box no wider than both margins", CONTROL_TEXTEDIT, 12, 100, "abc def" },
        { "a multi-line label narrower than both margins", CONTROL_LABEL, 5, 100, "abc" },
        { "a wrap width below one character", CONTROL_LABEL, 19, 100, "abc" },
    };
    for ( const Row &row : rows ) {
        shown_control_t *c = Make( row.type, row.width, row.height, row.text );
        c->cursor_position = 3;
        // Focusing the control with the cursor at 3 and the caret shown checks that the caret is
        // not drawn either.
        scene_->Focus( c );
        EXPECT_EQ( Draw( true ), kPenUntouched ) << row.fault;
    }
    // A box just high enough shows its text.
    Make( CONTROL_TEXTEDIT, 200, 30, "abc" );
    // A height of 30 equals the text height, which is enough: "abc" ends at 106 + 30 = 136.
    EXPECT_EQ( Draw(), 136 );
}

// The split stops at the invalid byte and keeps "ab". The cursor at 5 is past those two
// characters, so the caret is placed at the end of "ab".
TEST_F( TextViewTest, ACursorPastWhatTheSplitKeptStandsAtTheEndOfTheLastLine ) {
    // The server's text holds a broken UTF-8 sequence, which ends the split.
    shown_control_t *edit = Make( CONTROL_TEXTEDIT, 200, 100, "ab\xFF" "cd" );
    scene_->Focus( edit );
    edit->cursor_position = 5;
    // The split keeps "ab": the caret stands after it, centred on 126.
    EXPECT_EQ( Draw( true ), 106 + 20 - 5 + 10 );
}

// The cursor and the horizontal shift are in different units: the cursor counts bytes, while the
// shift counts characters.
TEST_F( TextViewTest, AServersEditOfTwoByteCharactersScrollsByCharacters ) {
    // Twenty "e acute" (two bytes each, measured as one '?' of 10 pixels) in
    // a view of ten characters, the cursor after the last byte.
    std::string text;
    for ( int32_t i = 0; i < 20; i++ ) {
        text += "\xC3\xA9";
    }
    shown_control_t *edit = Make( CONTROL_TEXTEDIT, 112, 40, text.c_str() );
    scene_->Focus( edit );
    // Byte 40 is character 20. The view of ten characters then starts at character 10, and the
    // caret ends at 106 + 100 - 5 + 10 = 211.
    edit->cursor_position = 40;
    EXPECT_EQ( Draw( true ), 106 + 100 - 5 + 10 ) << "the caret at the right margin";
    EXPECT_EQ( edit->persistent_horizontal_shift, 10 ) << "characters, not bytes";
    // Byte 2 is character 1, left of the view that started at 10, so the view now starts there.
    edit->cursor_position = 2;
    EXPECT_EQ( Draw( true ), 106 - 5 + 10 ) << "left of the view: the view starts at the cursor";
    EXPECT_EQ( edit->persistent_horizontal_shift, 1 );
}

// --- Kinds without a layout of their own --------------------------------------------

TEST_F( TextViewTest, ListsAndCheckBoxesWriteInThePlainFaceAtTheirAlignment ) {
    // Inside a 200-wide control at 100, the text area is 106 to 294, which is 188 units wide. A
    // centred check box label starts (188 - 30) / 2 = 79 units in.
    struct Row {
        const char *fault;
        bool list;
        uint8_t alignment;
        int32_t selected;
        int32_t pen;  // kTitlePen: frame only, the title label wrote last
    } rows[] = {
        { "check box, left", false, 0, 0, 106 + 30 },
        { "check box, right", false, 1, 0, 100 + 200 - 6 },
        { "check box, centred", false, 3, 0, 106 + 79 + 30 },
        { "list, left", true, 0, 1, 106 + 10 },
        { "list, right", true, 1, 2, 294 },
        { "list, centred: (188 - 10) / 2 in", true, 3, 0, 106 + 89 + 10 },
        { "list, chosen entry past the entries: frame only", true, 0, 3, kTitlePen },
        { "list, chosen entry -1: frame only", true, 0, -1, kTitlePen },
    };
    for ( const Row &row : rows ) {
        // Each row builds a new scene in which the title label is drawn before the tested control.
        // Because the expected face is 1, the list or check box must select its face itself rather
        // than inherit face 2.
        scene_.reset( new ControlScene );
        scene_->Stack( CONTROL_STACK_FREE, 1728, 1080 );
        // A title label first leaves face 2 selected.
        scene_->Widget( CONTROL_LABEL, 0, 0, 100, 40, "t" );
        if ( row.list ) {
            scene_->List( 100, 100, 200, { "a", "b", "c" }, 0 );
        } else {
            scene_->Widget( CONTROL_CHECKBOX, 100, 100, 200, 40, "abc", row.alignment );
        }
        scene_->Show();
        // The title style is set on the label only after Show, because Show rebuilds the shown
        // controls from their definitions.
        scene_->At( { 0 } )->definition.style = CONTROL_STYLE_TITLE_FACE;
        shown_control_t *c = scene_->At( { 1 } );
        c->definition.horizontal_alignment = row.alignment;
        // The chosen entry is set directly on the shown list, replacing the 0 it was built with.
        // An index of 3 with three entries, or -1, writes no entry text.
        c->selected_entry = row.selected;
        EXPECT_EQ( Draw(), row.pen ) << row.fault;
        EXPECT_EQ( print_state.face_index, 1 ) << row.fault;
        EXPECT_EQ( print_state.uniforms.shadow_alpha, 0.0f ) << row.fault << ": face 1 without its shadow";
    }
    // An empty list shows its frame only, closed or open.
    scene_.reset( new ControlScene );
    scene_->Stack( CONTROL_STACK_FREE, 1728, 1080 );
    scene_->List( 100, 100, 200, {}, -1 );
    scene_->Show();
    EXPECT_EQ( Draw(), kPenUntouched );
    scene_->Focus( scene_->At( { 0 } ) );
    EXPECT_EQ( Draw(), kPenUntouched );
}

// The style bits choose the face and its shadow alpha. When both the title and shadow bits are
// set, the title bit decides.
TEST_F( TextViewTest, FaceAndShadowFollowTheStyle ) {
    struct Row {
        const char *fault;
        int32_t style;
        int32_t face;
        float shadow_alpha;
    } rows[] = {
        { "title: the plain face 2 without shadow", CONTROL_STYLE_TITLE_FACE, 2, -1.0f },
        { "shadow: face 1 with its shadow", CONTROL_STYLE_TEXT_SHADOW, 1, 1.0f },
        { "neither: face 1 without", 0, 1, 0.0f },
        { "title wins over shadow", CONTROL_STYLE_TITLE_FACE | CONTROL_STYLE_TEXT_SHADOW, 2, -1.0f },
    };
    for ( const Row &row : rows ) {
        shown_control_t *label = Make( CONTROL_LABEL, 200, 40, "a" );
        label->definition.style = row.style;
        Draw();
        EXPECT_EQ( print_state.face_index, row.face ) << row.fault;
        EXPECT_EQ( print_state.uniforms.shadow_alpha, row.shadow_alpha ) << row.fault;
    }
    // The shadow's offset: 5 % of the pixel size over the atlas.
    Make( CONTROL_LABEL, 200, 40, "a" )->definition.style = CONTROL_STYLE_TEXT_SHADOW;
    Draw();
    EXPECT_FLOAT_EQ( print_state.uniforms.shadow_offset[ 0 ], 0.05f * 34 / 40 );
    EXPECT_FLOAT_EQ( print_state.uniforms.shadow_offset[ 1 ], -0.05f * 34 / ( 95 * 40 ) );
}

// Each row builds a new control whose state, enabled flag, style and drag flags are set directly.
// The test then checks which colour the text uniform ends up with.
TEST_F( TextViewTest, TheTextColourFollowsTheState ) {
    struct Row {
        const char *fault;
        int32_t type;
        int32_t state;
        bool enabled;
        int32_t style;
        bool drag_pass, in_dragged;
        const float *colour;
    } rows[] = {
        { "a disabled button is grey", CONTROL_BUTTON, WIDGET_STATE_SELECTED, false, 0, false, false,
          UI_COLOR_DISABLED_BUTTON },
        { "a disabled label keeps its colour", CONTROL_LABEL, WIDGET_STATE_SELECTED, false, 0, false, false,
          UI_SCENE_COLOUR },
        { "the dragged copy keeps its colour", CONTROL_LABEL, WIDGET_STATE_FOCUSED, true, 0, true, false,
          UI_SCENE_COLOUR },
        { "focused", CONTROL_TEXTEDIT, WIDGET_STATE_FOCUSED, true, 0, false, false, UI_COLOR_FOCUS },
        { "highlighted", CONTROL_LABEL, WIDGET_STATE_IDLE, true, CONTROL_STYLE_HIGHLIGHT, false, false,
          UI_COLOR_FOCUS },
        { "selected", CONTROL_LABEL, WIDGET_STATE_SELECTED, true, 0, false, false, UI_COLOR_SELECTION },
        { "selected inside the dragged control", CONTROL_LABEL, WIDGET_STATE_SELECTED, true, 0, false, true,
          UI_SCENE_COLOUR },
        { "idle", CONTROL_BUTTON, WIDGET_STATE_IDLE, true, 0, false, false, UI_SCENE_COLOUR },
    };
    for ( const Row &row : rows ) {
        shown_control_t *c = Make( row.type, 200, 40, "a" );
        c->state = row.state;
        c->definition.enabled = row.enabled;
        c->definition.style = row.style;
        // The scene is new for each row, so a drag flag set here does not carry over into the next
        // row.
        scene_->draw.drawing_drag = row.drag_pass;
        // Making the root the drag start puts every control inside the dragged control. This stops
        // a selected label from taking the selection colour.
        if ( row.in_dragged ) {
            scene_->menu.drag_and_drop_start = scene_->At( {} );
        }
        Draw();
        for ( int32_t i = 0; i < 3; i++ ) {
            EXPECT_FLOAT_EQ( print_state.uniforms.text_color[ i ], row.colour[ i ] ) << row.fault << ", channel " << i;
        }
    }
}

}  // namespace
