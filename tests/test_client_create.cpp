// The client's creation and destruction as the game runs them, on a display
// of the program's own: the application made in a folder of its own (data/
// linked in), then the client created from nothing, from its saved settings,
// and stopped early by a log that cannot be opened, a settings file that is
// not JSON and a missing models list, each followed by a clean destruction.
//
// Cases run in the order written; each leaves the application as it found it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "c_client_model.h"
#include "c_console.h"
#include "c_gal.h"
#include "c_texture_manager.h"
#include "c_main.h"
#include "cs_win_keyboard.h"
#include "c_model_editor.h"
#include "c_stable_renderer.h"
#include "cs_error.h"
#include "cs_process.h"
#include "sys_window.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string game_folder;
fs::path previous_folder;
bool app_up = false;

// Mesa's software driver keeps a few bytes to the end of the process; kept
// loaded, it is named in the leak report, where the platform's suppressions
// leave its allocations out (as the GL suites do).
int PinDriver( struct dl_phdr_info *info, size_t, void * ) {
    const char *name = info->dlpi_name;
    if ( name != nullptr && strstr( name, "_dri.so" ) != nullptr ) {
        dlopen( name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE );
    }
    return 0;
}

intptr_t GameWindowProcedure( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam ) {
    return SysWindowDefaultProcedure( window, message, wparam, lparam );
}

// The application as the game's start makes it, in a folder that holds a
// link to the data.
class GameFolderEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        game_folder = TestTempDir();
        const fs::path source( TestSourceDir() );
        fs::create_directory_symlink( source / "data", fs::path( game_folder ) / "data" );
        fs::create_directory_symlink( source / "dev_data", fs::path( game_folder ) / "dev_data" );
        previous_folder = fs::current_path();
        fs::current_path( game_folder );
        AppInit();
        app_up = AppCreate() == SUCCESS;
    }
    void TearDown() override {
        if ( app_up ) {
            AppDestroy();
        }
        fs::current_path( previous_folder );
    }
};

static ::testing::Environment *const game_folder_environment =
    ::testing::AddGlobalTestEnvironment( new GameFolderEnvironment );

class ClientCreateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE( app_up ) << "the application could not be created: " << ErrorText();
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        ClientInit( &client );
        client.window_procedure = GameWindowProcedure;
    }
    void TearDown() override {
        ClientDestroy( &client );
        EXPECT_FALSE( MeshBuilderThreadRuns() ) << "the mesh builder outlived the client";
        fs::remove( ConfigPath() );
    }
    static fs::path ConfigPath() { return fs::path( game_folder ) / "appdata" / "client_config.json"; }
    static std::string Console() {
        return ::ConsoleText();
    }
    static std::vector<std::string> Queue() {
        std::vector<std::string> texts;
        const MString *items = (const MString *)client.command_queue.elements;
        for ( int32_t i = 0; i < client.command_queue.nb_elements; i++ ) {
            texts.emplace_back( MStringText( &items[ i ] ) );
        }
        return texts;
    }
    // The newest event file of the analytics folder, read as any reader of
    // the file would (not through the game's own JSON code).
    static ordered_json NewestEvent() {
        fs::path newest;
        for ( const fs::directory_entry &entry : fs::directory_iterator( MStringText( &app.path_analytics ) ) ) {
            if ( newest.empty() || entry.path().filename() > newest.filename() ) {
                newest = entry.path();
            }
        }
        if ( newest.empty() ) {
            ADD_FAILURE() << "no event file in " << MStringText( &app.path_analytics );
            return ordered_json::object();
        }
        std::ifstream file( newest );
        return ordered_json::parse( file, nullptr, false );
    }
    static std::vector<std::string> Keys( const ordered_json &object ) {
        std::vector<std::string> keys;
        if ( object.is_object() ) {
            for ( auto it = object.begin(); it != object.end(); ++it ) {
                keys.push_back( it.key() );
            }
        }
        return keys;
    }
};

TEST_F( ClientCreateTest, LogThatCannotBeOpenedStopsAtTheFirstStep ) {
    // The logs folder lies under a file: nothing can be opened there.
    WriteFile( fs::path( game_folder ) / "appdata" / "blocked", "a file" );
    TestText saved( MStringText( &app.path_logs ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_logs, "appdata/blocked/logs" ) );
    EXPECT_EQ( 1, ClientCreate( &client ) );
    EXPECT_EQ( SUCCESS, MStringCopyChars( &app.path_logs, saved.str().c_str() ) );
    const std::string trace = ErrorText();
    EXPECT_NE( trace.find( "Could not open the client log file 'appdata/blocked/logs/client.log'." ), std::string::npos )
        << trace;
    EXPECT_NE( trace.find( "Function: ClientCreate" ), std::string::npos ) << trace;
    EXPECT_EQ( client.mesh_builder_started, 0 );
    EXPECT_EQ( client.window, nullptr );
    EXPECT_EQ( client.profile_timers[ 0 ], nullptr ) << "the timers are a later step";
    EXPECT_FALSE( fs::exists( ConfigPath() ) ) << "the settings are a later step";
    EXPECT_EQ( client.ui_state.mouse.cursor_visible, 1 ) << "the cursor is shown on a failure";
    fs::remove( fs::path( game_folder ) / "appdata" / "blocked" );
}

TEST_F( ClientCreateTest, SettingsThatAreNotJsonFailCreation ) {
    const std::string broken = "{ \"video_fullscreen\": tru";
    WriteFile( ConfigPath(), broken );
    EXPECT_EQ( 1, ClientCreate( &client ) );
    const std::string trace = ErrorText();
    EXPECT_NE( trace.find( "error when loading JSON" ), std::string::npos ) << trace;
    EXPECT_EQ( TestReadFile( ConfigPath() ), broken ) << "the player's file is left as it is";
    EXPECT_EQ( client.mesh_builder_started, 0 );
    EXPECT_EQ( client.window, nullptr );
    EXPECT_EQ( client.ui_state.console.history.storage.nb_elements, 0 ) << "the interface comes after the settings";
    EXPECT_GT( client.model_names.nb_elements, 0 ) << "the models list comes before the settings";
    EXPECT_EQ( client.ui_state.mouse.cursor_visible, 1 ) << "the cursor is shown on a failure";
}

TEST_F( ClientCreateTest, MissingModelListFailsCreation ) {
    // A data folder like the game's, without the models list.
    const fs::path source( TestSourceDir() );
    const fs::path game( game_folder );
    const fs::path partial = game / "data_without_models_list";
    fs::create_directories( partial / "models" );
    for ( const fs::directory_entry &entry : fs::directory_iterator( source / "data" ) ) {
        if ( entry.path().filename() != "models" ) {
            fs::create_symlink( entry.path(), partial / entry.path().filename() );
        }
    }
    for ( const fs::directory_entry &entry : fs::directory_iterator( source / "data" / "models" ) ) {
        if ( entry.path().filename() != "models.lst" ) {
            fs::create_symlink( entry.path(), partial / "models" / entry.path().filename() );
        }
    }
    fs::rename( game / "data", game / "data_whole" );
    fs::rename( partial, game / "data" );
    const int32_t result = ClientCreate( &client );
    fs::rename( game / "data", partial );
    fs::rename( game / "data_whole", game / "data" );
    fs::remove_all( partial );
    EXPECT_EQ( 1, result );
    const std::string trace = ErrorText();
    EXPECT_NE( trace.find( "models.lst" ), std::string::npos ) << trace;
    EXPECT_EQ( client.window, nullptr );
    EXPECT_EQ( client.ui_state.mouse.cursor_visible, 1 ) << "the cursor is shown on a failure";
}

TEST_F( ClientCreateTest, CreatesFromNothingThenFromTheSavedSettings ) {
    ASSERT_FALSE( fs::exists( ConfigPath() ) );
    ASSERT_EQ( SUCCESS, ClientCreate( &client ) ) << ErrorText();
    dl_iterate_phdr( PinDriver, nullptr );
    ASSERT_TRUE( fs::exists( ConfigPath() ) ) << "the defaults are saved";
    const std::string saved = TestReadFile( ConfigPath() );
    EXPECT_NE( saved.find( "\"video_fullscreen\"" ), std::string::npos ) << saved;
    EXPECT_EQ( client.state, CLIENT_STATE_DISCONNECTED );
    EXPECT_EQ( client.sleep_state, SLEEP_STATE_NOT_REPORTED );
    // No menu until the server accepts: one without controls would eat the
    // keys pressed before.
    EXPECT_EQ( client.ui_state.mode, 0 );
    EXPECT_EQ( client.ui_state.menu_id, MENU_ID_NONE );
    EXPECT_EQ( client.frame_counter.load(), 0u );
    EXPECT_EQ( Queue(), std::vector<std::string>( { "autoexec client" } ) );
    EXPECT_EQ( Console(), "Welcome to Veldmoor.\n" + std::string( MStringText( &app.version_text ) ) + "\n" );
    EXPECT_EQ( client.mesh_builder_started, 1 );
    EXPECT_TRUE( MeshBuilderThreadRuns() );
    // The start-up event that the creation wrote: the machine's facts, the
    // graphics and the display side by side at the top of its data.
    {
        const ordered_json event = NewestEvent();
        EXPECT_EQ( "app_start", event.value( "name", std::string() ) ) << event.dump();
        const ordered_json data = event.value( "data", ordered_json::object() );
        EXPECT_EQ( Keys( data ), ( std::vector<std::string>{ "system_info", "gpu_info", "display_info" } ) )
            << data.dump();
        EXPECT_EQ( Keys( data.value( "system_info", ordered_json::object() ) ),
                   ( std::vector<std::string>{ "ram_size", "cpu_brand", "cpu_number_of_logical_processors",
                                               "cpu_architecture" } ) );
        EXPECT_EQ( Keys( data.value( "gpu_info", ordered_json::object() ) ),
                   ( std::vector<std::string>{ "gl_vendor", "gl_renderer" } ) );
        // The virtual display is 1920 x 1080.
        EXPECT_EQ( data.value( "display_info", ordered_json::object() ),
                   ( ordered_json{ { "display_width", 1920 }, { "display_height", 1080 } } ) );
    }
    // The help texts are built before the window exists and still name the
    // keys the layout prints (the virtual display's is a US one).
    {
        MString wasd;
        MStringInit( &wasd );
        ASSERT_EQ( SUCCESS, PrintWasdInstructions( &wasd ) );
        EXPECT_EQ( "Use W,A,S,D keys to move.", std::string( MStringText( &wasd ), wasd.len ) );
        MStringDestroy( &wasd );
    }
    EXPECT_NE( client.window, nullptr );
    EXPECT_GT( client.model_names.nb_elements, 0 );
    // Every entity type's model and the editor's are described, and hold
    // their textures now that the window's graphics are up.
    for ( int32_t type = 1; type <= 31; type++ ) {
        const ClientModel *model = ClientModelsGet( type );
        ASSERT_GT( MArraySize( &model->client_model_subtypes ), 0 ) << "entity type " << type;
    }
    ASSERT_GT( MArraySize( &client_editor_model.client_model_subtypes ), 0 );
    EXPECT_TRUE( ClientModelSubtypeHasTextures(
        &MARRAY_AT( &client_editor_model.client_model_subtypes, client_model_subtype_t, 0 ) ) );
    EXPECT_NE( client.profile_timers[ 0 ], nullptr );
    EXPECT_NE( client.profile_timers[ 1 ], nullptr );
    EXPECT_EQ( std::string( MStringText( &model_editor.folder ) ),
               std::string( MStringText( &app.path_appdata ) ) + "/model_editor" )
        << "the model editor works in the appdata folder's own folder";

    // A new size on the real graphics: the debug texture follows it; the
    // size applied and a minimised window change nothing.
    ASSERT_GE( client.texture_debug, 0 );
    const int32_t debug_texture = client.texture_debug;
    struct Row {
        uint16_t width, height;
        int32_t expect_width, expect_height;
    };
    const Row rows[] = { { 1280, 720, 1280, 720 }, { 0, 675, 1280, 720 }, { 1280, 720, 1280, 720 },
                         { 1024, 768, 1024, 768 } };
    for ( const Row &row : rows ) {
        TestText problem;
        ASSERT_EQ( SUCCESS, ClientResize( row.width, row.height, &problem.s ) ) << ErrorText();
        EXPECT_EQ( problem.str(), "" );
        EXPECT_EQ( client.texture_debug, debug_texture ) << "the debug texture keeps its id";
        const managed_texture_t *slot = TextureManagerSlot( &GalSingleton.texture_manager, client.texture_debug );
        EXPECT_EQ( slot->width, row.expect_width ) << row.width << " x " << row.height;
        EXPECT_EQ( slot->height, row.expect_height );
        EXPECT_EQ( slot->trc_texture_usage, 1 );
        EXPECT_EQ( GalSingleton.width, row.expect_width ) << "the frame buffers' size";
    }
    // The first frames: the start-up script runs and the connect goes out.
    uint8_t quit = 0;
    ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
    EXPECT_EQ( quit, 0 );
    EXPECT_EQ( client.state, CLIENT_STATE_CONNECTING );
    EXPECT_TRUE( Queue().empty() ) << "\"autoexec client\" ran in the first frame";
    // F10 ends the next one uncounted.
    client.keys[ CLIENT_KEY_QUIT ] = 1;
    ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
    EXPECT_EQ( quit, 1 );
    EXPECT_EQ( client.frame_counter.load(), 1u );
    // The window lost the focus with the cursor shown: a client made again
    // must not put back a cursor this one remembered.
    client.cursor_restore_pending = 1;
    client.cursor_shown_before = 1;
    ClientDestroy( &client );
    EXPECT_FALSE( MeshBuilderThreadRuns() );
    EXPECT_EQ( client.cursor_restore_pending, 0 );
    EXPECT_EQ( client.cursor_shown_before, 0 );
    EXPECT_EQ( client.textures_terrain.nb_elements, 0 );
    EXPECT_EQ( client.texture_main_screen, -1 );
    EXPECT_EQ( MArraySize( &ClientModelsGet( 1 )->client_model_subtypes ), 0 ) << "the models outlived the client";
    EXPECT_EQ( MArraySize( &client_editor_model.client_model_subtypes ), 0 );
    EXPECT_EQ( client.profile_timers[ 0 ], nullptr ) << "the profiling timers were not given back";

    // The second start reads the file and leaves it as it was. The
    // application says it is a debug build whose self-tests had one failure
    // (the client's own scripts stay out of debug: they would write their
    // dumps): the console says so before its welcome.
    ClientInit( &client );
    client.window_procedure = GameWindowProcedure;
    // A record an earlier game left awake: the creation says "not reported".
    client.sleep_state = SLEEP_STATE_AWAKE;
    const uint8_t debug = app.debug;
    const int32_t counts[ 3 ] = { app.unit_tests.tests_run, app.unit_tests.tests_passed, app.unit_tests.sub_tests };
    app.debug = 1;
    app.unit_tests.tests_run = 6;
    app.unit_tests.tests_passed = 5;
    app.unit_tests.sub_tests = 7;
    const int32_t created = ClientCreate( &client );
    app.debug = debug;
    app.unit_tests.tests_run = counts[ 0 ];
    app.unit_tests.tests_passed = counts[ 1 ];
    app.unit_tests.sub_tests = counts[ 2 ];
    ASSERT_EQ( SUCCESS, created ) << ErrorText();
    EXPECT_EQ( TestReadFile( ConfigPath() ), saved );
    EXPECT_EQ( client.state, CLIENT_STATE_DISCONNECTED );
    EXPECT_EQ( client.sleep_state, SLEEP_STATE_NOT_REPORTED ) << "the first game like every later one";
    EXPECT_EQ( Console(), "Unit tests: 5 / 6 test(s) passed (including 7 sub-test(s)).\nWelcome to Veldmoor.\n" +
                              std::string( MStringText( &app.version_text ) ) + "\n" );
}

}  // namespace
