// The model editor in the real client (UiHarness, 1920 x 1080): its commands,
// the pointer turning the camera, the key rows as the keyboard sends them,
// the full rebuilds with the model's textures, saving, and the picture: the
// checkered ground and the dashboard's lines.
//
// The harness's data folder gets two changes: terrain entries 2 and 3 draw
// with solid textures of their own (TERRAIN_EVEN, TERRAIN_ODD), and the
// editor's starting model becomes the fixture of dev_data/models/model_editor
// for the loads after the first (the client's creation read the game's cube).
// The cases run in order, each from where the last one left the editor.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "c_client_model.h"
#include "c_model_editor.h"
#include "c_texture_manager.h"
#include "c_ui_state.h"
#include "c_vm_client.h"
#include "test_ui_harness.h"

namespace {

const UiRgb TERRAIN_EVEN = { 60, 60, 200 };
const UiRgb TERRAIN_ODD = { 60, 200, 60 };
const UiRgb RED = { 255, 0, 0 };
const UiRgb WHITE = { 255, 255, 255 };
const UiRgb CYAN = { 0, 255, 255 };

class ModelEditorDisplay : public UiHarness {
  public:
    static void SetUpTestSuite() {
        UiHarness::SetUpTestSuite();
        if ( client.window == nullptr ) {
            return;
        }
        // Solid terrain: the first id of entries 2 and 3.
        const UiRgb colours[ 2 ] = { TERRAIN_EVEN, TERRAIN_ODD };
        for ( int32_t k = 0; k < 2; k++ ) {
            int32_t id = -1;
            ASSERT_EQ( SUCCESS, TextureManagerAddSlot( &GalSingleton.texture_manager, &id ) );
            std::vector<uint8_t> pixels;
            for ( int32_t i = 0; i < 16 * 16; i++ ) {
                pixels.insert( pixels.end(), { (uint8_t)colours[ k ][ 0 ], (uint8_t)colours[ k ][ 1 ],
                                               (uint8_t)colours[ k ][ 2 ], 255 } );
            }
            ASSERT_EQ( SUCCESS, TextureManagerAdd2( &GalSingleton.texture_manager, pixels.data(), 16, 16, id,
                                                    9000 + k ) );
            int32_t *entry = &( (int32_t *)client.textures_terrain.elements )[ 3 * ( 2 + k ) ];
            saved_terrain_[ k ] = *entry;
            solid_terrain_[ k ] = id;
            *entry = id;
        }
        // The fixture stands where the editor loads from; the rest of the
        // models folder stays the game's.
        namespace fs = std::filesystem;
        const fs::path source = fs::path( TestSourceDir() ) / "data" / "models";
        fs::remove( "data/models" );
        fs::create_directory( "data/models" );
        for ( const fs::directory_entry &entry : fs::directory_iterator( source ) ) {
            if ( entry.path().filename() != "main.json" ) {
                fs::create_symlink( entry.path(), fs::path( "data/models" ) / entry.path().filename() );
            }
        }
        fs::copy_file( fs::path( TestSourceDir() ) / "dev_data" / "models" / "model_editor" / "main.json",
                       "data/models/main.json" );
    }
    static void TearDownTestSuite() {
        if ( client.window != nullptr && solid_terrain_[ 0 ] >= 0 ) {
            for ( int32_t k = 0; k < 2; k++ ) {
                ( (int32_t *)client.textures_terrain.elements )[ 3 * ( 2 + k ) ] = saved_terrain_[ k ];
                TextureManagerRemove( solid_terrain_[ k ] );
            }
        }
        UiHarness::TearDownTestSuite();
    }

  protected:
    static void Command( const std::string &text ) {
        MString command;
        MStringInit( &command );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &command, text.c_str() ) );
        ASSERT_EQ( SUCCESS, ClientCommandQueueAppend( &command ) );
        MStringDestroy( &command );
        Frames( 2 );
    }
    static std::string Path() {
        MString path;
        MStringInit( &path );
        EXPECT_EQ( SUCCESS, ModelEditorGetPath( &path ) );
        std::string text = MStringText( &path );
        MStringDestroy( &path );
        return text;
    }
    static triangle_group_t *Root() {
        return &MARRAY_AT( &client_editor_model.base_model.model_subtypes, model_subtype_t, 0 ).root_group;
    }
    static const client_model_subtype_t *Drawn() {
        return &MARRAY_AT( &client_editor_model.client_model_subtypes, client_model_subtype_t, 0 );
    }
    static void Press( SDL_Scancode scan ) { ASSERT_NO_FATAL_FAILURE( Key( scan ) ); }
    // The dashboard's text in a band of lines (1 the top line), any colour of three.
    static int64_t DashboardInk( UiRgb colour, int32_t first_line, int32_t last_line, int32_t width = 700 ) {
        return CountColour( 0, UI_HARNESS_HEIGHT - 40 * last_line - 8, width, UI_HARNESS_HEIGHT - 40 * first_line + 32,
                            colour );
    }

    static inline int32_t saved_terrain_[ 2 ] = { -1, -1 };
    static inline int32_t solid_terrain_[ 2 ] = { -1, -1 };
};

TEST_F( ModelEditorDisplay, OutsideTheEditor ) {
    const std::string before = ConsoleText();
    const triangle_group_t *root = Root();
    Command( "model_load" );
    EXPECT_EQ( "You must be in the model editor to load a model.\n", ConsoleText().substr( before.size() ) );
    EXPECT_EQ( root, Root() ) << "the model stays";
    EXPECT_STREQ( "Cube", MStringText( &Root()->name ) );
    EXPECT_EQ( 0, Ui().mode & UI_MODE_MODEL_EDITOR );
}

TEST_F( ModelEditorDisplay, Start ) {
    Command( "model_editor" );
    EXPECT_TRUE( Ui().mode & UI_MODE_MODEL_EDITOR );
    EXPECT_EQ( 0, Ui().mouse.cursor_visible );
    EXPECT_EQ( 1, client.key_repeat_enabled );
    EXPECT_TRUE( std::filesystem::is_directory( "appdata/model_editor" ) );
    EXPECT_EQ( "Cube", Path() );
    const std::string before = ConsoleText();
    Command( "model_editor" );
    EXPECT_EQ( "You must be outside the model editor in order to execute this command.\n",
               ConsoleText().substr( before.size() ) );
}

TEST_F( ModelEditorDisplay, TheViewAfterTheStart ) {
    Frames( 1 );
    EXPECT_EQ( ( UiRgb{ 0, 0, 0 } ), Pixel( 960, 1079 ) ) << "the top centre sees nothing";
    EXPECT_EQ( TERRAIN_ODD, Pixel( 960, 5 ) ) << "the tile at (0, 3)";
    EXPECT_GT( DashboardInk( RED, 1, 1 ), 50 ) << "line 1 in red";
}

TEST_F( ModelEditorDisplay, ThePointerTurnsTheCamera ) {
    model_editor.yaw = 0.0f;
    client.recentre_pending = 1;
    MouseMove( 960, 540 );
    PumpWindow();
    MouseMove( 1020, 540 );
    PumpWindow();
    EXPECT_FLOAT_EQ( 10.0f, model_editor.yaw ) << "60 pixels right at sensitivity 100";
    EXPECT_EQ( 0.0f, model_editor.pitch );
    int x = 0, y = 0;
    SDL_GetMouseState( &x, &y );
    EXPECT_EQ( 960, x ) << "the cursor back at the centre";
    EXPECT_EQ( 540, y );
    model_editor.yaw = 0.0f;
    Frames( 1 );
}

TEST_F( ModelEditorDisplay, CameraKeys ) {
    model_editor.position = { 0.5f, 1.6f, 5.5f };
    Press( SDL_SCANCODE_W );
    EXPECT_FLOAT_EQ( 5.49f, model_editor.position.z ) << "one frame of W";
    Press( SDL_SCANCODE_A );
    EXPECT_FLOAT_EQ( 0.49f, model_editor.position.x );
    KeyDown( SDL_SCANCODE_LSHIFT );
    KeyDown( SDL_SCANCODE_LCTRL );
    Press( SDL_SCANCODE_S );
    KeyUp( SDL_SCANCODE_LSHIFT );
    KeyUp( SDL_SCANCODE_LCTRL );
    Frames( 1 );
    EXPECT_FLOAT_EQ( 5.54f, model_editor.position.z ) << "shift and ctrl: the shift step";
    KeyDown( SDL_SCANCODE_X );
    KeyDown( SDL_SCANCODE_Z );
    Frames( 1 );
    KeyUp( SDL_SCANCODE_X );
    KeyUp( SDL_SCANCODE_Z );
    Frames( 1 );
    EXPECT_EQ( 2, model_editor.axis );
    Press( SDL_SCANCODE_X );
    model_editor.position = { 0.5f, 1.6f, 5.5f };
    Frames( 1 );
}

TEST_F( ModelEditorDisplay, LoadingTheFixtureAndItsDashboard ) {
    Command( "model_load" );
    ASSERT_EQ( "body", Path() );
    EXPECT_EQ( 6, ModelEditorElementCount() );
    const client_model_subtype_t *drawn = Drawn();
    EXPECT_EQ( MArraySize( &drawn->triangles ) * drawn->nb_rendering_variants, MArraySize( &drawn->texture_ids ) )
        << "textured";
    Frames( 1 );
    EXPECT_GT( DashboardInk( RED, 8, 8, 80 ), 0 ) << "line 8: '..', the current element";
    EXPECT_EQ( 0, DashboardInk( WHITE, 8, 8, 80 ) );
    EXPECT_GT( DashboardInk( WHITE, 9, 9 ), 20 ) << "line 9: group arm";
    EXPECT_EQ( 0, DashboardInk( RED, 9, 9 ) );
    EXPECT_GT( DashboardInk( CYAN, 12, 13 ), 20 ) << "lines 12, 13: the triangles";
    EXPECT_EQ( TERRAIN_ODD, Pixel( 960, 5 ) );

    model_editor.current_element = -1;
    // The console's shown lines (the welcome, the load above) lie over the
    // dashboard: a full ring of console-only lines takes their place, so
    // that only the dashboard could draw there.
    for ( int32_t i = 0; i < 150; i++ ) {
        ASSERT_EQ( SUCCESS, ConsoleLogQuiet( "\n" ) );
    }
    Frames( 1 );
    EXPECT_EQ( 0, DashboardInk( RED, 1, 14 ) + DashboardInk( WHITE, 1, 14 ) + DashboardInk( CYAN, 1, 14 ) )
        << "no element: no text";
    model_editor.current_element = 0;

    Press( SDL_SCANCODE_ESCAPE );
    ASSERT_TRUE( UiStateIsMenuOpen( &Ui() ) );
    EXPECT_EQ( MENU_ID_MODEL_EDITOR, Ui().menu_id );
    Frames( 1 );
    // The menu's own texts now stand over the view; the dashboard's first
    // lines (its red heading) are gone.
    EXPECT_EQ( 0, DashboardInk( RED, 1, 2 ) + DashboardInk( WHITE, 1, 2 ) ) << "the menu instead of the dashboard";
    EXPECT_EQ( TERRAIN_ODD, Pixel( 960, 5 ) ) << "the view kept";
    Press( SDL_SCANCODE_ESCAPE );
    ASSERT_FALSE( UiStateIsMenuOpen( &Ui() ) );
}

TEST_F( ModelEditorDisplay, FullRebuildsFromTheKeys ) {
    Press( SDL_SCANCODE_DOWN );
    ASSERT_EQ( 1, model_editor.current_element );
    Press( SDL_SCANCODE_F5 );
    ASSERT_EQ( 4, MArraySize( &Root()->children_groups ) );
    const client_model_subtype_t *drawn = Drawn();
    EXPECT_EQ( 9, MArraySize( &drawn->triangles ) ) << "the copied arm drawn too";
    EXPECT_EQ( MArraySize( &drawn->triangles ) * drawn->nb_rendering_variants, MArraySize( &drawn->texture_ids ) );
    Press( SDL_SCANCODE_DELETE );
    EXPECT_EQ( 3, MArraySize( &Root()->children_groups ) );
    EXPECT_STREQ( "leg", MStringText( &MARRAY_AT( &Root()->children_groups, triangle_group_t, 0 ).name ) );
    EXPECT_EQ( 7, MArraySize( &Drawn()->triangles ) );
    // Insert on the first triangle: its number names the new group.
    model_editor.current_element = 4;
    Press( SDL_SCANCODE_INSERT );
    ASSERT_EQ( 4, MArraySize( &Root()->children_groups ) );
    EXPECT_EQ( 4, model_editor.current_element );
    Press( SDL_SCANCODE_RETURN );
    EXPECT_EQ( "body > Cube", Path() );
    EXPECT_EQ( 19, MArraySize( &Drawn()->triangles ) );
    Press( SDL_SCANCODE_BACKSPACE );
    EXPECT_EQ( "body", Path() );
    // A stretch is a light rebuild: the textures stay as they are.
    const int32_t first_texture = MARRAY_AT( &Drawn()->texture_ids, int32_t, 0 );
    Press( SDL_SCANCODE_KP_PLUS );
    EXPECT_EQ( first_texture, MARRAY_AT( &Drawn()->texture_ids, int32_t, 0 ) );
}

TEST_F( ModelEditorDisplay, ATextureThatIsMissingIsTold ) {
    MString *texture = &MARRAY_AT( &MARRAY_AT( &Root()->children_triangles, model_triangle_t, 0 ).texture_filenames,
                                   MString, 0 );
    ASSERT_EQ( SUCCESS, MStringCopyChars( texture, "data\\images\\no_such_picture.png" ) );
    const std::string before = ConsoleText();
    model_editor.current_element = 0;
    Press( SDL_SCANCODE_F5 );
    // The log is a full ring by now: compare what it holds, not its length.
    EXPECT_EQ( std::string::npos, before.find( "Error loading editor model: " ) );
    EXPECT_NE( std::string::npos, ConsoleText().find( "Error loading editor model: " ) );
    Frames( 1 );
    EXPECT_EQ( TERRAIN_ODD, Pixel( 960, 5 ) ) << "the client still draws";
    Command( "model_load" );
    EXPECT_EQ( MArraySize( &Drawn()->triangles ) * Drawn()->nb_rendering_variants,
               MArraySize( &Drawn()->texture_ids ) );
}

// A texture typed into the editor that does not load, then F11: the window
// and its graphics are made again, the editor's model is told about and left
// undrawn as before, and everything else (the world's, the fonts' and the
// frame's containers) gets its GPU buffers, so the frames go on; F11 again
// goes back, and a load finds the textures.
TEST_F( ModelEditorDisplay, AMissingTextureThenF11KeepsTheGameDrawing ) {
    MString *texture = &MARRAY_AT( &MARRAY_AT( &Root()->children_triangles, model_triangle_t, 0 ).texture_filenames,
                                   MString, 0 );
    ASSERT_EQ( SUCCESS, MStringCopyChars( texture, "data\\images\\models\\cube.pngx" ) );
    model_editor.current_element = 0;
    Press( SDL_SCANCODE_F5 );
    ASSERT_NE( std::string::npos, ConsoleText().find( "Error loading editor model: " ) );
    // The new graphics load the game's own terrain: the suite's solid
    // entries go now, and the ground is the game's from here on.
    for ( int32_t k = 0; k < 2; k++ ) {
        ( (int32_t *)client.textures_terrain.elements )[ 3 * ( 2 + k ) ] = saved_terrain_[ k ];
        TextureManagerRemove( solid_terrain_[ k ] );
        solid_terrain_[ k ] = -1;
    }
    Frames( 2 );
    const UiRgb ground = Pixel( 960, 5 );
    for ( int32_t turn = 0; turn < 2; turn++ ) {
        SCOPED_TRACE( turn == 0 ? "F11 to full screen" : "F11 back" );
        Press( SDL_SCANCODE_F11 );
        Frames( 10 );
        const std::string after = ConsoleText().substr( ConsoleText().size() > 400 ? ConsoleText().size() - 400 : 0 );
        EXPECT_EQ( std::string::npos, after.find( "Failed to switch video mode." ) ) << after;
        EXPECT_NE( std::string::npos, after.find( "Error loading editor model: " ) ) << "told again";
        EXPECT_EQ( 1, GalSingleton.initialized );
        for ( const toc_t *toc : { &client.toc_dynamic_3d, &client.toc_dynamic_2d, &client.toc_editor_terrain } ) {
            EXPECT_EQ( 1, toc->has_gpu_resources ) << "a container of the frame";
        }
        EXPECT_NE( -1, client.texture_debug );
        EXPECT_TRUE( Drawn()->texture_ids.nb_elements == 0 ) << "the model stays undrawn";
        // Full screen fills the display the harness's window filled: the
        // same ground under the same camera. (The window made again for
        // windowed play reads back black under the virtual display, with or
        // without the missing texture; the next case's set-up sizes it.)
        if ( turn == 0 ) {
            EXPECT_EQ( ground, Pixel( 960, 5 ) ) << "the client still draws";
        }
    }
    Command( "model_load" );
    EXPECT_EQ( MArraySize( &Drawn()->triangles ) * Drawn()->nb_rendering_variants,
               MArraySize( &Drawn()->texture_ids ) );
}

TEST_F( ModelEditorDisplay, ALoadWhileANameIsBeingEdited ) {
    model_editor.current_element = 1;
    Press( SDL_SCANCODE_F6 );
    ASSERT_EQ( &MARRAY_AT( &Root()->children_groups, triangle_group_t, 0 ).name, Ui().text_entry_target );
    Command( "model_load" );
    EXPECT_EQ( nullptr, Ui().text_entry_target );
    Command( "menu_ok" );
    EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
    EXPECT_STREQ( "arm", MStringText( &MARRAY_AT( &Root()->children_groups, triangle_group_t, 0 ).name ) );
}

TEST_F( ModelEditorDisplay, ALongNameIsDrawnCut ) {
    MString *name = &MARRAY_AT( &Root()->children_groups, triangle_group_t, 0 ).name;
    ASSERT_EQ( SUCCESS, MStringCopyChars( name, std::string( 400, 'a' ).c_str() ) );
    model_editor.current_element = 1;
    Frames( 1 );
    EXPECT_GT( DashboardInk( RED, 9, 9 ), 20 ) << "its line drawn, cut at the window";
    ASSERT_EQ( SUCCESS, MStringCopyChars( name, "arm" ) );
}

TEST_F( ModelEditorDisplay, SavingReadsBackEqual ) {
    model_editor.current_element = 1;
    model_editor.axis = 0;
    Press( SDL_SCANCODE_RIGHT );
    Command( "model_save" );
    Model saved;
    ModelInit( &saved );
    ASSERT_EQ( SUCCESS, ModelCreate( &saved ) );
    MString path, problem;
    MStringInit( &path );
    MStringInit( &problem );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &path, "appdata/model_editor/main.json" ) );
    ASSERT_EQ( SUCCESS, ModelLoad( &client.model_io, &saved, &path, &problem ) );
    EXPECT_STREQ( "", MStringText( &problem ) );
    std::function<void( const triangle_group_t *, const triangle_group_t * )> same =
        [&]( const triangle_group_t *a, const triangle_group_t *b ) {
            EXPECT_STREQ( MStringText( &a->name ), MStringText( &b->name ) );
            ASSERT_EQ( MArraySize( &a->children_triangles ), MArraySize( &b->children_triangles ) );
            for ( int32_t i = 0; i < MArraySize( &a->children_triangles ); i++ ) {
                const model_vertex_block_t *ta = &MARRAY_AT( &a->children_triangles, model_triangle_t, i ).block;
                const model_vertex_block_t *tb = &MARRAY_AT( &b->children_triangles, model_triangle_t, i ).block;
                for ( int32_t k = 0; k < 3; k++ ) {
                    EXPECT_EQ( ta->vertices[ k ].pos.x, tb->vertices[ k ].pos.x );
                    EXPECT_EQ( ta->vertices[ k ].pos.y, tb->vertices[ k ].pos.y );
                    EXPECT_EQ( ta->vertices[ k ].pos.z, tb->vertices[ k ].pos.z );
                }
            }
            ASSERT_EQ( MArraySize( &a->children_groups ), MArraySize( &b->children_groups ) );
            for ( int32_t i = 0; i < MArraySize( &a->children_groups ); i++ ) {
                same( &MARRAY_AT( &a->children_groups, triangle_group_t, i ),
                      &MARRAY_AT( &b->children_groups, triangle_group_t, i ) );
            }
        };
    if ( MArraySize( &saved.model_subtypes ) > 0 ) {
        same( Root(), &MARRAY_AT( &saved.model_subtypes, model_subtype_t, 0 ).root_group );
    } else {
        ADD_FAILURE() << "nothing saved";
    }
    const model_triangle_t *arm_a = &MARRAY_AT(
        &MARRAY_AT( &MARRAY_AT( &saved.model_subtypes, model_subtype_t, 0 ).root_group.children_groups,
                    triangle_group_t, 0 )
             .children_triangles,
        model_triangle_t, 0 );
    EXPECT_EQ( 3.0f, arm_a->block.vertices[ 0 ].pos.x ) << "the arm moved one to the right";
    ModelDestroy( &saved );
    MStringDestroy( &path );
    MStringDestroy( &problem );
}

}  // namespace
