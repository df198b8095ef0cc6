// The credits on a real context (the virtual display): white text in the
// interface face entering from below the window's bottom edge and leaving
// through the top. Drawn on a 1920 x 1080 target, so a row is 40 pixels.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "c_credits.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_main.h"
#include "c_screen_ref.h"
#include "c_texture_manager.h"
#include "c_ui_state.h"
#include "cs_manifest.h"
#include "cs_marray_string.h"
#include "test_gal_layer_support.h"
#include "test_gl_support.h"
#include "test_support.h"

namespace {

const int32_t W = 1920;
const int32_t H = 1080;

class CreditsScreen : public GalLayerTest {
  protected:
    void SetUp() override {
        GalLayerTest::SetUp();
        if ( gl_window == nullptr ) {
            return;
        }
        char here[ 4096 ];
        ASSERT_NE( getcwd( here, sizeof( here ) ), nullptr );
        previous_folder_ = here;
        ASSERT_EQ( chdir( TestSourceDir().c_str() ), 0 );
        ManifestInit( &client.manifest );
        MString list;
        MStringInit( &list );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &list, "data\\manifest.txt" ) );
        ASSERT_EQ( SUCCESS, ManifestCreate( &client.manifest, &list ) );
        MStringDestroy( &list );
        GalSingleton.texture_manager.manifest = &client.manifest;
        ScreenRefInit( &client.screen_ref );
        ScreenRefUpdate( &client.screen_ref, W, H );
        screen_bbox = { 0, 0, W, H, 1 };
        target_ = Interface2dTargetSetUp( W, H );
        glBindSampler( 0, GalSingleton.sampler_linear_clamp );
        MString error;
        MStringInit( &error );
        ASSERT_EQ( SUCCESS, FontManagerCreate( &error ) );
        EXPECT_STREQ( "", MStringText( &error ) );
        MStringDestroy( &error );
        UiStateInit( &client.ui_state );
        started_ = true;
    }
    void TearDown() override {
        if ( started_ ) {
            UiStateDestroy( &client.ui_state );
            delete target_;
            GalTocReleaseResources( &client.toc_dynamic_2d );
            toc_tDestroy( &client.toc_dynamic_2d );
            FontManagerDestroy();
            ManifestDestroy( &client.manifest );
            ScreenRefInit( &client.screen_ref );
            screen_bbox = {};
            glBindSampler( 0, 0 );
            glDisable( GL_BLEND );
            EXPECT_EQ( chdir( previous_folder_.c_str() ), 0 );
        }
        GalLayerTest::TearDown();
    }

    // Two lines of capitals, running from their start.
    credits_t *Start() {
        credits_t *credits = &client.ui_state.credits;
        MArrayCreate( &credits->lines, (int32_t)sizeof( MString ), &mstring_class_methods );
        for ( const char *text : { "VELDMOOR MADE BY MANY HANDS", "THANK YOU FOR PLAYING" } ) {
            MString line;
            MStringInit( &line );
            EXPECT_EQ( SUCCESS, MStringCopyChars( &line, text ) );
            EXPECT_EQ( SUCCESS, MArrayAppend( &credits->lines, &line ) );
            MStringDestroy( &line );
        }
        credits->active = 1;
        return credits;
    }

    // Near-white pixels of rows [y0, y1) after drawing the credits on black.
    int64_t WhiteIn( const credits_t *credits, int32_t y0, int32_t y1 ) {
        glClearColor( 0, 0, 0, 1 );
        glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
        {
            GlDrawGuard guard;
            EXPECT_EQ( SUCCESS, CreditsDraw( credits ) );
        }
        std::vector<uint8_t> band( (size_t)W * (size_t)( y1 - y0 ) * 4 );
        glReadPixels( 0, y0, W, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, band.data() );
        int64_t white = 0;
        for ( size_t i = 0; i < band.size(); i += 4 ) {
            white += band[ i ] > 200 && band[ i + 1 ] > 200 && band[ i + 2 ] > 200;
        }
        return white;
    }

    OffscreenTarget *target_ = nullptr;
    std::string previous_folder_;
    bool started_ = false;
};

TEST_F( CreditsScreen, TheFirstLineRisesFromBelowTheBottomEdge ) {
    REQUIRE_GL_CONTEXT();
    credits_t *credits = Start();
    // Line 0 starts one row below the window: nothing in the bottom band, nor
    // anywhere else.
    EXPECT_EQ( 0, WhiteIn( credits, 0, 40 ) ) << "the first frame";
    EXPECT_EQ( 0, WhiteIn( credits, 0, H ) ) << "the first frame";
    // One line later (45 frames of 0.0225) its base line stands at the bottom
    // edge, and the letters show in the bottom band.
    for ( int32_t frame = 0; frame < 45; frame++ ) {
        bool ended = false;
        ASSERT_EQ( SUCCESS, CreditsAdvance( credits, &ended ) );
        ASSERT_FALSE( ended );
    }
    ASSERT_EQ( 1, credits->scroll_lines );
    EXPECT_GT( WhiteIn( credits, 0, 40 ), 200 );
    EXPECT_EQ( 0, WhiteIn( credits, 80, H ) ) << "nothing above the first two rows";
    // Thirty lines on, both lines have left through the top.
    credits->scroll_lines = 30;
    credits->scroll_fraction = 0.0f;
    EXPECT_EQ( 0, WhiteIn( credits, 0, H ) );
    GalAssertNoError();
}

}  // namespace
