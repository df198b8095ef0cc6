// The client's 26 natives as the player reaches them: console lines and menu
// actions queued for the client's script host and run as one-shot commands.
// What the console gained and what went to the server (a server-role end,
// ScriptedServer) are read back. The window's halves are stand-ins, the
// display a table of 18 sizes (the feedback upload has tests of its own).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "c_client_instruction_set.h"
#include "c_console.h"
#include "c_gal.h"
#include "c_graphics.h"
#include "c_main.h"
#include "c_model_editor.h"
#include "c_stable_renderer.h"
#include "c_ui_state.h"
#include "c_video_mode.h"
#include "c_vm_client.h"
#include "cs_json.h"
#include "cs_process.h"
#include "test_client_support.h"
#include "test_ms_scripts.h"
#include "test_support.h"

namespace {

// --- Stand-ins ---------------------------------------------------------------------

struct window_stand_in_t {
    // Counts calls of the destroy step. `created` counts calls of the create step, failing ones
    // included, and ApplyVideoSettings reads it as the number of video-mode switches a row made.
    int32_t destroyed = 0;
    int32_t created = 0;
    bool audio = true;  // false: the switch does not complete
    bool fails = false;  // true: the window's creation fails outright
};
window_stand_in_t window_stand_in;

// Installed by SetUp as the window's destroy step. It only counts.
void StandInDestroy( void ) {
    window_stand_in.destroyed++;
}

// Installed by SetUp as the window's create step. It reports `audio` through the out-parameter
// before it checks `fails`, so a failing creation still sets the audio flag. It counts every
// attempt.
int32_t StandInCreate( MString *, bool *audio_available ) {
    window_stand_in.created++;
    *audio_available = window_stand_in.audio;
    if ( window_stand_in.fails ) {
        // This entry is the innermost one AFailingFrameStepNamesItselfThenTheFrameOnce expects.
        // Its function name has to stay "StandInCreate", and its line, 1, is positive.
        ErrorAppendTraceEntry( "the window could not be made", "tests\\test_client_natives.cpp", "StandInCreate",
                               1 );
        return 1;
    }
    return SUCCESS;
}

// First callback of the video-mode source: it always reports 1920 x 1080 at 60 Hz. That is the
// same size and rate SetUp passes to VideoModesCreateFrom as the desktop.
int32_t SixtyHertz( void *, video_display_mode_t *mode, char *, uint32_t ) {
    *mode = { 1920, 1080, 60, 32 };
    return SUCCESS;
}
// Second callback of the source: it always answers false. The mode list the tests use is the one
// SetUp builds from EighteenSizes.
bool NoModes( void *, int32_t, video_display_mode_t * ) {
    return false;
}

// The display the video-mode table is worked out for: 18 sizes, 1920 x 1080
// (50, 59, 60, 100, 120, 144 Hz) first.
std::vector<video_mode_t> EighteenSizes() {
    // One display size with its refresh rates, in the order given. The rates are not sorted: 1920
    // x 1080 lists 144 first and 50 third.
    struct Size {
        int32_t width, height;
        std::vector<int32_t> rates;
    };
    // 18 distinct sizes carrying 29 rates in all: 2+1+6+1+1+2+3+1+2+1+1+1+1+1+1+1+1+2. 1366 x 768
    // and 1360 x 768 are separate sizes. SetUp asserts 18 families come out of this, one per size.
    const std::vector<Size> sizes = {
        { 640, 480, { 75, 60 } },     { 720, 400, { 70 } },       { 1920, 1080, { 144, 60, 50, 120, 59, 100 } },
        { 720, 480, { 60 } },         { 720, 576, { 50 } },       { 800, 600, { 60, 75 } },
        { 1024, 768, { 75, 60, 70 } }, { 1152, 864, { 75 } },      { 1280, 720, { 60, 50 } },
        { 1280, 768, { 60 } },        { 1280, 800, { 60 } },      { 1280, 960, { 60 } },
        { 1366, 768, { 60 } },        { 1360, 768, { 60 } },      { 1440, 900, { 60 } },
        { 1600, 900, { 60 } },        { 1680, 1050, { 60 } },     { 1280, 1024, { 60, 75 } },
    };
    // Flattened to one video_mode_t per size and rate, in table order. 640 x 480 gives
    // {640,480,75} then {640,480,60}, and the whole vector holds 29 entries.
    std::vector<video_mode_t> modes;
    for ( const Size &s : sizes ) {
        for ( int32_t rate : s.rates ) {
            modes.push_back( { s.width, s.height, rate } );
        }
    }
    return modes;
}

// Reads the whole file as text. A file that cannot be opened yields an empty string, because
// nothing is inserted into the stream. ApplyVideoSettings compares such texts before and after a
// command.
std::string ReadFile( const std::string &path ) {
    std::ifstream in( path );
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a client with 18 video families and a configuration in a fresh temporary folder.
// It also gets the loaded client script library and a client connection joined by a
// ScriptedServer. Commands go through the client's command queue, and the helpers read back the
// console's growth, the server's received payloads and the shown menu.
class ClientNatives : public ::testing::Test {
  protected:
    // The order matters. The window steps and mode source are installed before ClientInit. The
    // configuration exists before the instruction set and script host. The connection exists
    // before the server joins it. TearDown undoes this in reverse, and some tests call TearDown
    // then SetUp again, so both must be re-runnable.
    void SetUp() override {
        scripts::ToolchainUp();
        app.debug = 0;
        window_stand_in = window_stand_in_t();
        const graphics_window_steps_t steps = { StandInDestroy, StandInCreate };
        ChangeVideoModeSetSteps( &steps );
        const video_mode_source_t source = { SixtyHertz, NoModes, nullptr, nullptr };
        VideoModesSetSource( &source );
        // Holds the configuration file and the model_editor folder. The tests remove or pre-create
        // files here.
        folder_ = TestTempDir();

        ClientInit( &client );
        ClientFrameDefaults( &client );
        // `Run` returns what a native logs; the echo of what it sends is the
        // input cases' to check.
        client.ui_state.echo = 0;
        // 29 modes with a 1920 x 1080 at 60 Hz desktop.
        const std::vector<video_mode_t> modes = EighteenSizes();
        const video_mode_t desktop = { 1920, 1080, 60 };
        ASSERT_EQ( SUCCESS, VideoModesCreateFrom( &client.video_modes, modes.data(), (int32_t)modes.size(), &desktop ) );
        ASSERT_EQ( 18, MArraySize( &client.video_modes.families ) );
        MString folder;
        MStringInit( &folder );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &folder, folder_.c_str() ) );
        // Reads or creates the configuration in the test folder. ApplyVideoSettings deletes the
        // file between rows so each row starts without the previous row's saved values.
        ASSERT_EQ( SUCCESS, ClientCreateConfiguration( &client, &folder ) );
        ASSERT_EQ( SUCCESS, ModelEditorConfigure( &model_editor, &folder ) );
        MStringDestroy( &folder );
        ASSERT_EQ( SUCCESS, ClientCreateInstructionSet( &client ) );
        ASSERT_EQ( SUCCESS, ClientScriptHostCreate( &client ) );
        MString error;
        MStringInit( &error );
        // The shipped library must load without any message. The error text is checked to be
        // empty, not only the return code.
        ASSERT_EQ( SUCCESS, ClientVmLoad( &client, &error ) );
        EXPECT_STREQ( "", MStringText( &error ) ) << "the shipped client library";
        MStringDestroy( &error );
        // A client-role end whose messages are interpreted by ClientInterpretMessage. The server
        // joins it just below.
        ASSERT_EQ( SUCCESS, NetworkCreate( &client.connection, nullptr, ClientInterpretMessage, NETWORK_ROLE_CLIENT,
                                           MUTEX_CLIENT_TRANSPORT_RING ) );
        // 64 bytes: RefreshesReachTheMeshBuilderOnce fills it with exactly eight 8-byte refreshes.
        ASSERT_EQ( SUCCESS, MessageBufferCreate( &message_buffer, 64 ) );
        server_.Join( &client.connection );
    }
    void TearDown() override {
        server_.Leave();
        ClientDestroy( &client );
        ChangeVideoModeSetSteps( nullptr );
        VideoModesSetSource( nullptr );
        app.debug = 0;
    }

    // Runs one client command through the queue, as a frame's command step
    // does; what the console gained.
    static std::string Run( const std::string &text ) {
        const std::string before = ConsoleText();
        MString command;
        MStringInit( &command );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &command, text.c_str() ) );
        EXPECT_EQ( SUCCESS, ClientCommandQueueAppend( &command ) );
        MStringDestroy( &command );
        EXPECT_EQ( SUCCESS, ClientCommandQueueExecute() ) << text << ": " << ErrorText();
        // Only what was added: the console text after, minus the length it had before. A native's
        // own "Error in ... Spell stopped." lines still come back with the queue returning
        // SUCCESS, as the error rows expect.
        return ConsoleText().substr( before.size() );
    }
    // What reached the server since the last call, whole payloads.
    std::vector<std::vector<uint8_t>> Sent() {
        // Three pumps, then the received list is forgotten. Each call sees only what arrived since
        // the last one, which is why tests call Sent() once to drain before running a command.
        server_.Pump( 3 );
        std::vector<std::vector<uint8_t>> sent;
        for ( const ReceivedMessage &message : server_.Received() ) {
            sent.push_back( message.bytes );
        }
        server_.Forget();
        return sent;
    }
    // The command texts among them.
    std::vector<std::string> Commands() {
        std::vector<std::string> texts;
        for ( const std::vector<uint8_t> &bytes : Sent() ) {
            // A command payload starts with CLIENT_MESSAGE_COMMAND. Its text runs from byte 4 and
            // leaves out the final byte. "$pause" arrives as 11 bytes: 4 before the text, 6
            // characters, 1 after, so the text is 11 - 5 = 6 bytes.
            if ( bytes.size() >= 5 && bytes[ 0 ] == CLIENT_MESSAGE_COMMAND ) {
                texts.emplace_back( (const char *)bytes.data() + 4, bytes.size() - 5 );
            }
        }
        return texts;
    }
    static bool MenuOpen() {
        // Open means either menu bit, client or server. Closing is a separate bit, so a menu asked
        // to close still counts as open until QuitMenuActual.
        return ( client.ui_state.mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) ) != 0;
    }
    static bool MenuClosing() { return ( client.ui_state.mode & UI_MODE_MENU_CLOSING ) != 0; }
    // A server menu: a stack holding the given controls.
    static void ShowServerMenu( const std::vector<control_definition_t *> &controls ) {
        // Rebuilds the server slot from empty: a 600 x 400 menu with one 100 x 40 white item per
        // control, in the given order. ASSERTs inside a void helper only return from it, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        menu_definition_t *menu = &client.ui_state.menu_definitions[ UI_MENU_SLOT_SERVER ];
        MenuDefinitionEmpty( menu );
        ASSERT_EQ( SUCCESS, SimpleMenuStart( menu, 600, 400 ) );
        const float white[ 3 ] = { 1.0f, 1.0f, 1.0f };
        for ( control_definition_t *control : controls ) {
            bool success = false;
            ASSERT_EQ( SUCCESS, MenuDefinitionAddItem( menu, control, control->type, 0, 100, 40, 0, 0, white,
                                                       &success, false ) );
            ASSERT_TRUE( success );
        }
        // What the general operation leaves to its defaults, as the server's
        // own builders set it afterwards.
        MTreeNode *stack = menu->tree.current_node;
        // The items were added under the menu's current node, one child each. Child i is therefore
        // the copy of controls[i].
        ASSERT_EQ( (int32_t)controls.size(), stack->nb_children );
        for ( int32_t i = 0; i < stack->nb_children; i++ ) {
            control_definition_t *added = (control_definition_t *)MTreeNodeGetDataForChildNode( &menu->tree, stack, i );
            added->id = controls[ (size_t)i ]->id;
            added->enforce_numeric = controls[ (size_t)i ]->enforce_numeric;
            added->has_range = controls[ (size_t)i ]->has_range;
            added->range_min = controls[ (size_t)i ]->range_min;
            added->range_max = controls[ (size_t)i ]->range_max;
            added->nb_decimals = controls[ (size_t)i ]->nb_decimals;
        }
        // Only now is the definition shown. Later lookups read the shown tree in
        // client.ui_state.menu, not this definition.
        ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_SERVER ) );
    }
    // The texts of the shown menu's controls, in tree order.
    static std::vector<std::string> ShownTexts() {
        std::vector<std::string> texts;
        // No shown menu gives an empty list.
        if ( client.ui_state.menu.tree.root == nullptr ) {
            return texts;
        }
        MTreeForEach(
            &client.ui_state.menu.tree,
            []( const MTreeNodeVisit *visit, void *context ) -> int32_t {
                const control_definition_t *control = (const control_definition_t *)visit->data;
                // Controls with empty text, such as the stack itself, are skipped. The result
                // lists only visible wording, and the callback returns 0 for every node.
                if ( control->text.len > 0 ) {
                    ( (std::vector<std::string> *)context )->emplace_back( MStringText( &control->text ) );
                }
                return 0;
            },
            &texts );
        return texts;
    }
    // The path is glued by string-literal concatenation. A missing file reads as empty.
    std::string ConfigFile() { return ReadFile( folder_ + "/" CLIENT_CONFIGURATION_FILE_NAME ); }
    static std::vector<uint8_t> BufferBytes() {
        // Only the `used` bytes, so a purged buffer compares equal to an empty vector.
        return std::vector<uint8_t>( message_buffer.data, message_buffer.data + message_buffer.used );
    }

    std::string folder_;
    ScriptedServer server_;
};

// --- The table --------------------------------------------------------------------------

TEST_F( ClientNatives, EveryOpcodeTakesItsOwnHandler ) {
    // Listed in client_instructions order, which is the order of entries 90 to 115.
    const vm_handler_t handlers[ 26 ] = {
        vmExit,       vmMenuCancel,         vmMenuOk,      vmGameNew,   vmGameLoad,         vmRespawn,
        vmMenuOptions, vmMenuFeedback,      vmMenuFeedbackSend, CreditsStartFromAMenu, vmMenuMain,
        vmApplyVideoSettings, vmModelEditor, vmAudioDump,  vmHistory,   vmModelLoad,        vmModelSave,
        vmConfigSetB, vmConfigSetI,         vmConfigSetIT, vmConfigSave, vmMenuAdjustNumber, vmSetVisibleChunk,
        vmSetColor,   vmDebugClient,        vmOpenUrl,
    };
    // 116 handlers in all. The client's 26 start at 90, and 90 + 26 = 116 makes them the last of
    // the table.
    ASSERT_EQ( 116, client.handlers.count );
    for ( int32_t i = 0; i < 26; i++ ) {
        EXPECT_EQ( handlers[ i ], client.handlers.entries[ 90 + i ].handler ) << client_instructions[ i ].name;
    }
    // The natives without a menu item still run from the console; the dump
    // lists the audio session, one console entry per line.
    EXPECT_EQ( "Secondary audio buffers:\nChunk sound lists:\n", Run( "audio_dump" ) );
}

// --- Games ------------------------------------------------------------------------------

TEST_F( ClientNatives, GameRequestsOnlyFromTheConnectedState ) {
    struct Row {
        const char *fault;
        const char *command;
        int32_t state;
        std::string console;
        std::vector<uint8_t> sent;  // empty: nothing
        int32_t state_after;
        bool menu_closing;
    };
    // Playing and joining refuse with the state named and nothing sent. From CONNECTED each
    // request prints "Loading... ", sends one 8-byte message and moves to PREJOINING with the menu
    // asked to close. The three accepted messages differ only in their fifth byte: 0 for new, 1
    // for load, 2 for respawn.
    const std::vector<Row> rows = {
        { "a new game over a playing one", "game_new", CLIENT_STATE_PLAYING,
          "Error in 'game_new': can not start or load game in the 'playing' client state.\nSpell stopped.\n", {},
          CLIENT_STATE_PLAYING, false },
        { "loading while joining", "game_load", CLIENT_STATE_JOINING,
          "Error in 'game_load': can not start or load game in the 'joining' client state.\nSpell stopped.\n", {},
          CLIENT_STATE_JOINING, false },
        { "a new game", "game_new", CLIENT_STATE_CONNECTED, "Loading... ", { 2, 0, 0, 0, 0, 0, 0, 0 },
          CLIENT_STATE_PREJOINING, true },
        { "the saved game", "game_load", CLIENT_STATE_CONNECTED, "Loading... ", { 2, 0, 0, 0, 1, 0, 0, 0 },
          CLIENT_STATE_PREJOINING, true },
        { "a respawn", "respawn", CLIENT_STATE_CONNECTED, "Loading... ", { 2, 0, 0, 0, 2, 0, 0, 0 },
          CLIENT_STATE_PREJOINING, true },
    };
    for ( const Row &row : rows ) {
        // Each row starts from a given state with no menu or pause. It then opens the help menu so
        // a closing request can be seen.
        client.state = row.state;
        client.ui_state.mode = 0;
        client.ui_state.pausing_menu_open = 0;
        ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_HELP ) );
        Sent();
        EXPECT_EQ( row.console, Run( row.command ) ) << row.fault;
        const std::vector<std::vector<uint8_t>> sent = Sent();
        if ( row.sent.empty() ) {
            EXPECT_TRUE( sent.empty() ) << row.fault;
        } else {
            EXPECT_EQ( std::vector<std::vector<uint8_t>>( { row.sent } ), sent ) << row.fault;
        }
        EXPECT_EQ( row.state_after, client.state ) << row.fault;
        // Even an accepted request leaves the menu open: it is only asked to close.
        EXPECT_TRUE( MenuOpen() ) << row.fault;
        EXPECT_EQ( row.menu_closing, MenuClosing() ) << row.fault;
    }
}

TEST_F( ClientNatives, RespawnEmptiesTheHudOnlyWhenItWasAsked ) {
    // One "notice" element in each anchor from HUD_ANCHOR_FIRST to HUD_ANCHOR_LAST. The expected
    // counts below have five entries.
    auto fill = []() {
        for ( int32_t anchor = HUD_ANCHOR_FIRST; anchor <= HUD_ANCHOR_LAST; anchor++ ) {
            transactional_hud_element_t element = {};
            MStringInit( &element.text );
            ASSERT_EQ( SUCCESS, MStringCopyChars( &element.text, "notice" ) );
            // The container copies the element: the local one keeps its own text.
            ASSERT_EQ( SUCCESS, MArrayAppend( HudContainerByAnchor( anchor ), &element ) );
            MStringDestroy( &element.text );
        }
    };
    auto counts = []() {
        std::vector<int32_t> sizes;
        for ( int32_t anchor = HUD_ANCHOR_FIRST; anchor <= HUD_ANCHOR_LAST; anchor++ ) {
            sizes.push_back( MArraySize( HudContainerByAnchor( anchor ) ) );
        }
        return sizes;
    };
    fill();
    client.state = CLIENT_STATE_PLAYING;
    Run( "respawn" );
    // From PLAYING the respawn is refused, and all five notices stay.
    EXPECT_EQ( std::vector<int32_t>( { 1, 1, 1, 1, 1 } ), counts() ) << "a refused respawn keeps the notices";
    client.state = CLIENT_STATE_CONNECTED;
    // The accepted respawn also clears this value to 0, as checked below.
    client.ui_state.short_sfx_type = 3;
    EXPECT_EQ( "Loading... ", Run( "respawn" ) );
    // The first and last anchors keep their notice, and the three between are emptied.
    EXPECT_EQ( std::vector<int32_t>( { 1, 0, 0, 0, 1 } ), counts() ) << "anchors 4, 5 and 6 emptied";
    EXPECT_EQ( 0, client.ui_state.short_sfx_type );
}

// --- Menus ------------------------------------------------------------------------------

TEST_F( ClientNatives, MenusOpenAndPauseAPlayingGameOnce ) {
    struct Row {
        const char *command;
        int32_t menu_id;
    };
    const std::vector<Row> rows = {
        { "menu_main", MENU_ID_MAIN },
        { "menu_options", MENU_ID_OPTIONS },
        { "menu_feedback", MENU_ID_FEEDBACK },
        { "menu_feedback_send", MENU_ID_FEEDBACK_SEND },
    };
    for ( const Row &row : rows ) {
        // Closes any menu left by the previous row before the game is set to playing.
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
        // Each row a new game: the pause asked by the last row is forgotten.
        client.state = CLIENT_STATE_PLAYING;
        UiPauseForget();
        Sent();
        // Opening prints nothing. The menu becomes the current client menu, and the server is told
        // "$pause" once.
        EXPECT_EQ( "", Run( row.command ) ) << row.command;
        EXPECT_EQ( row.menu_id, client.ui_state.menu_id ) << row.command;
        // Exactly the client-menu bit: no closing or server-menu bit.
        EXPECT_EQ( UI_MODE_IN_CLIENT_MENU, client.ui_state.mode ) << row.command;
        EXPECT_EQ( std::vector<std::string>( { "$pause" } ), Commands() ) << row.command;
        // A second pausing menu over it does not pause again.
        EXPECT_EQ( "", Run( "menu_main" ) );
        EXPECT_TRUE( Commands().empty() ) << row.command;
    }
}

TEST_F( ClientNatives, CloseRequestsAndExit ) {
    // Two close requests in one command count as one.
    control_definition_t label;
    control_definition_tInit( &label );
    ASSERT_EQ( SUCCESS, control_definition_tCreate( &label ) );
    label.type = CONTROL_LABEL;
    ASSERT_NO_FATAL_FAILURE( ShowServerMenu( { &label } ) );
    Sent();
    // Both cancels run in one queued command, yet one "menu_close" reaches the server and the menu
    // is marked closing.
    EXPECT_EQ( "", Run( "menu_cancel; menu_cancel;" ) );
    EXPECT_EQ( std::vector<std::string>( { "menu_close" } ), Commands() );
    EXPECT_TRUE( MenuClosing() );
    // Finishes the close, leaving no menu for the next step.
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
    // menu_ok without an entry only closes; without a menu nothing happens.
    EXPECT_EQ( "", Run( "menu_ok" ) );
    EXPECT_FALSE( MenuClosing() );
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_HELP ) );
    EXPECT_EQ( "", Run( "menu_ok" ) );
    EXPECT_TRUE( MenuClosing() );
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
    // exit over a server menu: the server hears it and the frame is the last.
    ASSERT_NO_FATAL_FAILURE( ShowServerMenu( { &label } ) );
    Sent();
    // Queued by hand instead of with Run: exit has to be seen from ClientMainLoop, which runs the
    // queue and reports quitting through `quit`.
    MString command;
    MStringInit( &command );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &command, "exit" ) );
    ASSERT_EQ( SUCCESS, ClientCommandQueueAppend( &command ) );
    MStringDestroy( &command );
    const uint64_t frame = client.frame_counter;
    uint8_t quit = 0;
    ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
    EXPECT_EQ( 1, quit );
    // The frame that quits leaves frame_counter where it was. The server still hears the menu
    // close before the client quits.
    EXPECT_EQ( frame, client.frame_counter.load() ) << "the quitting frame is not counted";
    EXPECT_EQ( std::vector<std::string>( { "menu_close" } ), Commands() );
    control_definition_tDestroy( &label );
}

TEST_F( ClientNatives, TextEntryGoesToItsTargetOnlyFromItsOwnMenu ) {
    // The string the text-entry menu edits. Every row resets it to "old name" first.
    MString target;
    MStringInit( &target );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &target, "old name" ) );
    struct Row {
        const char *fault;
        std::function<void()> between;  // what happens while the menu is shown
        const char *command;
        const char *expected;
    };
    // Only a plain menu_ok copies the edit back. Cancel, a feedback menu opened over the entry, or
    // a model reload in the editor leave "old name". Every row ends with text_entry_target
    // cleared.
    const std::vector<Row> rows = {
        { "ok copies the edited text", [] {}, "menu_ok", "new name" },
        { "cancel keeps the old text", [] {}, "menu_cancel", "old name" },
        { "F1's feedback form over the entry drops it",
          [] { ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_FEEDBACK ) ); }, "menu_ok", "old name" },
        { "a reloaded model drops the entry",
          [] {
              // Sets the editor bit directly so model_load runs. Outside the editor it only prints
              // a refusal, as ModelEditor shows.
              client.ui_state.mode |= UI_MODE_MODEL_EDITOR;
              EXPECT_EQ( "", Run( "model_load" ) );
          },
          "menu_ok", "old name" },
    };
    for ( const Row &row : rows ) {
        ASSERT_EQ( SUCCESS, MStringCopyChars( &target, "old name" ) );
        ASSERT_EQ( SUCCESS, OpenStdTextEntryMenu( &target ) );
        // The shown edit starts with the target's text.
        EXPECT_EQ( "old name", ShownTexts().at( 0 ) ) << row.fault;
        MTree *tree = &client.ui_state.menu.tree;
        control_definition_t *edit =
            (control_definition_t *)MTreeNodeGetDataForChildNode( tree, tree->root, TEXTEDIT_IDX );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &edit->text, "new name" ) );
        row.between();
        EXPECT_EQ( "", Run( row.command ) ) << row.fault;
        EXPECT_STREQ( row.expected, MStringText( &target ) ) << row.fault;
        EXPECT_EQ( nullptr, client.ui_state.text_entry_target ) << row.fault;
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
        // Clears bits the menus and the editor row left, so the next row opens its entry from
        // scratch.
        client.ui_state.mode = 0;
        client.ui_state.pausing_menu_open = 0;
    }
    MStringDestroy( &target );
}

TEST_F( ClientNatives, AdjustNumberOnlyOnNumberFields ) {
    control_definition_t field, label, disabled;
    // All three start enabled. `disabled` is switched off below, after its other fields are set.
    for ( control_definition_t *c : { &field, &label, &disabled } ) {
        control_definition_tInit( c );
        ASSERT_EQ( SUCCESS, control_definition_tCreate( c ) );
        c->enabled = 1;
    }
    field.type = CONTROL_TEXTEDIT;
    field.id = 5;
    field.enforce_numeric = 1;
    field.has_range = 1;
    field.range_min = 0.0;
    field.range_max = 12.0;
    ASSERT_EQ( SUCCESS, MStringCopyChars( &field.text, "10" ) );
    label.type = CONTROL_LABEL;
    label.id = 7;
    disabled.type = CONTROL_TEXTEDIT;
    disabled.id = 8;
    disabled.enforce_numeric = 1;
    disabled.enabled = 0;
    // Before any menu is shown, the native refuses with "no active menu".
    EXPECT_EQ( "Error in 'menu_adjust_number': no active menu.\nSpell stopped.\n", Run( "menu_adjust_number( 5, 1.0 )" ) );
    ASSERT_NO_FATAL_FAILURE( ShowServerMenu( { &field, &label, &disabled } ) );
    struct Row {
        const char *fault;
        const char *command;
        std::string console;
        const char *field_text;
    };
    // Rows run in order on the same field, so each starts where the last ended. 10 + 1 = 11. 11 +
    // 5 = 16 is held at the top, 12. 12 - 40 = -28 is held at the bottom, 0. The error rows leave
    // "0". A label and a disabled field are both refused as "not a number".
    const std::vector<Row> rows = {
        { "a step within the range", "menu_adjust_number( 5, 1.0 )", "", "11" },
        { "the range's top holds", "menu_adjust_number( 5, 5.0 )", "", "12" },
        { "the range's bottom holds", "menu_adjust_number( 5, -40.0 )", "", "0" },
        { "an unknown id", "menu_adjust_number( 99, 1.0 )",
          "Error in 'menu_adjust_number': control id '99' not found.\nSpell stopped.\n", "0" },
        { "a label of words", "menu_adjust_number( 7, 1.0 )",
          "Error in 'menu_adjust_number': control id '7' is not a number.\nSpell stopped.\n", "0" },
        { "a disabled field", "menu_adjust_number( 8, 1.0 )",
          "Error in 'menu_adjust_number': control id '8' is not a number.\nSpell stopped.\n", "0" },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.console, Run( row.command ) ) << row.fault;
        // Looks up id 5 in the shown tree, since ShowServerMenu added copies of the controls. The
        // capture-less lambda compares each node's id with the wanted one.
        int32_t id = 5;
        const control_definition_t *shown = (const control_definition_t *)MTreeNodeGetData(
            MTreeFindNode( &client.ui_state.menu.tree, &id,
                           []( const void *data, const int32_t *wanted ) {
                               return ( (const control_definition_t *)data )->id == *wanted;
                           } ) );
        EXPECT_STREQ( row.field_text, MStringText( &shown->text ) ) << row.fault;
    }
    // The originals own their texts, separately from the copies in the menu.
    for ( control_definition_t *c : { &field, &label, &disabled } ) {
        control_definition_tDestroy( c );
    }
}

TEST_F( ClientNatives, CreditsRollFromTheTopWithTheMenuAskedToClose ) {
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
    // A scroll position partway down, which the native must reset.
    client.ui_state.credits.scroll_lines = 9;
    client.ui_state.credits.scroll_fraction = 0.5f;
    EXPECT_EQ( "", Run( "credits" ) );
    EXPECT_TRUE( client.ui_state.credits.active );
    EXPECT_EQ( 0, client.ui_state.credits.scroll_lines );
    EXPECT_EQ( 0.0f, client.ui_state.credits.scroll_fraction );
    EXPECT_GT( MArraySize( &client.ui_state.credits.lines ), 10 ) << "data/text/credits.txt";
    EXPECT_TRUE( MenuClosing() );
}

// --- A failing frame ---------------------------------------------------------------------

// A frame whose step fails (here the F11 toggle of the global keys, its new
// window refused) leaves the step's own trace entries, then the frame's
// (or, between frames, the input step's) once: no entry of the helpers the
// frame is split into, no entry twice. A failing command of the queue goes
// the same way, but its trace cannot be read back whole: the script
// machine's own entries fill the trace's 719 bytes before the frame's.
TEST_F( ClientNatives, AFailingFrameStepNamesItselfThenTheFrameOnce ) {
    // One trace entry. `line` stays -1 when no "Line: " follows the name.
    struct Entry {
        std::string function;
        int32_t line;
    };
    // The trace's entries after the given text, in order.
    auto entries_after = []( const std::string &before ) {
        const std::string now = ErrorText();
        EXPECT_EQ( 0, now.compare( 0, before.size(), before ) );
        std::vector<Entry> found;
        size_t at = before.size();
        while ( ( at = now.find( "Function: ", at ) ) != std::string::npos ) {
            at += 10;
            const size_t end = now.find( '\n', at );
            Entry entry{ now.substr( at, end - at ), -1 };
            const size_t line = now.find( "Line: ", end );
            if ( line != std::string::npos ) {
                entry.line = atoi( now.c_str() + line + 6 );
            }
            found.push_back( entry );
        }
        return found;
    };
    struct Row {
        const char *what;
        int32_t ( *run )( uint8_t *quit );
        std::string owner;
    };
    // Both the whole frame and the input step alone must return 1. Each must add its own name once
    // as the outermost entry.
    const Row rows[] = {
        { "a frame", ClientMainLoop, "ClientMainLoop" },
        { "the input step between two frames", ClientInputStep, "ClientInputStep" },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.what );
        // A fresh trace: it keeps a limited length.
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        const std::string before = ErrorText();
        // A pressed full-screen key makes the step toggle the window. The new window is refused,
        // so the failure starts in StandInCreate.
        window_stand_in.fails = true;
        client.keys[ CLIENT_KEY_FULL_SCREEN ] = 1;
        uint8_t quit = 0;
        EXPECT_EQ( 1, row.run( &quit ) );
        window_stand_in.fails = false;
        const std::vector<Entry> entries = entries_after( before );
        std::vector<std::string> functions;
        for ( const Entry &entry : entries ) {
            functions.push_back( entry.function );
        }
        // Innermost first: the refused window, the mode change, the toggle, then the frame or
        // input step once.
        EXPECT_EQ( ( std::vector<std::string>{ "StandInCreate", "ChangeVideoMode", "ClientToggleFullScreen",
                                               row.owner } ),
                   functions );
        ASSERT_FALSE( entries.empty() );
        EXPECT_GT( entries.back().line, 0 ) << "the step's line";
        // Releases the key so the next row presses it afresh.
        client.keys[ CLIENT_KEY_FULL_SCREEN ] = 0;
    }
}

// --- Video settings ---------------------------------------------------------------------

TEST_F( ClientNatives, ApplyVideoSettings ) {
    // 1280 x 720 was listed with 60 and 50 Hz. The row that picks rate index 0 here saves 50, so
    // the family's first rate is 50.
    const int32_t family_1280_720 = VideoModesFindFamilyIndex( &client.video_modes, 1280, 720, 60 );
    ASSERT_GE( family_1280_720, 0 );
    struct Row {
        const char *fault;
        std::function<void()> before;
        // -1 means nothing pending for that choice.
        int32_t full_screen, family, frequency;  // pending
        std::string console;
        int32_t pending_after[ 3 ];
        int32_t width, height, rate;  // in the configuration afterwards
        bool saved;
        int32_t switches;
    };
    // Saves a windowed configuration so a size change can be kept without switching.
    auto windowed = [] {
        MString error;
        MStringInit( &error );
        ASSERT_EQ( SUCCESS, ClientConfigurationSetBool( "video_fullscreen", false, &error ) );
        ASSERT_EQ( SUCCESS, ConfigurationSave( &client.configuration, &error ) );
        MStringDestroy( &error );
    };
    // Sets width and height in the JSON, then refreshes the parsed values. 1280 must show up in
    // configuration_values before the file is saved.
    auto at_720 = [] {
        MString error;
        MStringInit( &error );
        // Both at once: one at a time would name a size the display lacks.
        ASSERT_EQ( SUCCESS, JsonModifyOrInsertElementFX( &client.configuration.json_value, "video_width",
                                                         JSON_VALUE_TYPE_NUMBER, 1280, nullptr, nullptr ) );
        ASSERT_EQ( SUCCESS, JsonModifyOrInsertElementFX( &client.configuration.json_value, "video_height",
                                                         JSON_VALUE_TYPE_NUMBER, 720, nullptr, nullptr ) );
        ASSERT_EQ( SUCCESS, ClientConfigurationQuickUpdate() );
        ASSERT_EQ( 1280, client.configuration_values.video_width );
        ASSERT_EQ( SUCCESS, ConfigurationSave( &client.configuration, &error ) );
        MStringDestroy( &error );
    };
    const std::string invalid = "Error in 'apply video settings': invalid video configuration.\nSpell stopped.\n";
    // Family 0 is 1920 x 1080. Its rates sorted run from 50 to 144, and the highest not above 60
    // is 60, so that row saves 1920 x 1080 at 60 after one switch. Family 99 lies past the 18
    // families. Rate 6 lies past family 0's six rates, indexes 0 to 5. Refused rows keep their
    // pending values and the file. A switch without audio clears the pending values, saves and
    // counts one window.
    const std::vector<Row> rows = {
        { "nothing pending", [] {}, -1, -1, -1, "", { -1, -1, -1 }, 1920, 1080, 60, false, 0 },
        { "a family past the list", [] {}, -1, 99, -1, invalid, { -1, 99, -1 }, 1920, 1080, 60, false, 0 },
        { "a family alone takes its highest rate up to 60 Hz", at_720, -1, 0, -1, "", { -1, -1, -1 }, 1920, 1080,
          60, true, 1 },
        { "a rate alone at a size the display lacks",
          [] { client.configuration_values.video_width = 1234; }, -1, -1, 0, invalid, { -1, -1, 0 }, 1920, 1080,
          60, false, 0 },
        { "a rate past the family's list", [] {}, -1, 0, 6, invalid, { -1, 0, 6 }, 1920, 1080, 60, false, 0 },
        { "a size while windowed is kept for later", windowed, -1, family_1280_720, 0, "", { -1, -1, -1 }, 1280,
          720, 50, true, 0 },
        { "video_fullscreen holding a number",
          [] {
              JsonValue *member =
                  (JsonValue *)JsonObjectGetMember( &client.configuration.json_value, "video_fullscreen" );
              member->type = JSON_VALUE_TYPE_NUMBER;
              member->fxp_number = 1;
          },
          0, -1, -1,
          "Error in 'apply video settings': unexpected type for key 'video_fullscreen' (expected 'bool', found "
          "'number').\nSpell stopped.\n",
          { 0, -1, -1 }, 1920, 1080, 60, false, 0 },
        { "video_height holding null",
          [] {
              JsonValue *member =
                  (JsonValue *)JsonObjectGetMember( &client.configuration.json_value, "video_height" );
              member->type = JSON_VALUE_TYPE_NULL;
              member->fxp_number = -1;
          },
          -1, family_1280_720, 1,
          "Error in 'apply video settings': unexpected type for key 'video_height' (expected 'number', found "
          "'null').\nSpell stopped.\n",
          { -1, family_1280_720, 1 }, 1920, 1080, 60, false, 0 },
        { "a switch that does not complete", [] { window_stand_in.audio = false; }, 0, -1, -1,
          "Error in 'apply video settings': failed to switch video mode.\nSpell stopped.\n", { -1, -1, -1 }, 1920,
          1080, 60, true, 1 },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.fault );
        // A full reset per row, including the configuration file, so rows share no saved or
        // pending values.
        TearDown();
        std::remove( ( folder_ + "/" CLIENT_CONFIGURATION_FILE_NAME ).c_str() );
        SetUp();
        // SetUp's ASSERTs only return from SetUp, so a failed setup is caught here.
        ASSERT_FALSE( HasFatalFailure() );
        ASSERT_NO_FATAL_FAILURE( row.before() );
        const std::string file_before = ConfigFile();
        // Pending choices are set directly, as the options menu would leave them.
        client.video_fullscreen = row.full_screen;
        client.video_mode_index = row.family;
        client.video_frequency_index = row.frequency;
        EXPECT_EQ( row.console, Run( "apply video settings" ) );
        EXPECT_EQ( row.pending_after[ 0 ], client.video_fullscreen );
        EXPECT_EQ( row.pending_after[ 1 ], client.video_mode_index );
        EXPECT_EQ( row.pending_after[ 2 ], client.video_frequency_index );
        // "Saved" means the file's text changed. The expected width, height and rate are then
        // looked for in it.
        EXPECT_EQ( row.saved, ConfigFile() != file_before ) << ConfigFile();
        if ( row.saved ) {
            const std::string file = ConfigFile();
            EXPECT_NE( std::string::npos, file.find( "\"video_width\" : " + std::to_string( row.width ) ) ) << file;
            EXPECT_NE( std::string::npos, file.find( "\"video_height\" : " + std::to_string( row.height ) ) ) << file;
            EXPECT_NE( std::string::npos, file.find( "\"video_frequency\" : " + std::to_string( row.rate ) ) ) << file;
        }
        // One created window per switch that was tried.
        EXPECT_EQ( row.switches, window_stand_in.created );
    }
}

TEST_F( ClientNatives, AnOpenOptionsMenuFollowsASwitchOnly ) {
    for ( const bool switches : { false, true } ) {
        SCOPED_TRACE( switches ? "full screen off: a switch" : "a windowed size: no switch" );
        TearDown();
        std::remove( ( folder_ + "/" CLIENT_CONFIGURATION_FILE_NAME ).c_str() );
        SetUp();
        ASSERT_FALSE( HasFatalFailure() );
        // Windowed, a new size is only stored, so the window is not rebuilt. Turning full screen
        // off does switch.
        if ( !switches ) {
            MString error;
            MStringInit( &error );
            ASSERT_EQ( SUCCESS, ClientConfigurationSetBool( "video_fullscreen", false, &error ) );
            MStringDestroy( &error );
            client.video_mode_index = VideoModesFindFamilyIndex( &client.video_modes, 1280, 720, 60 );
        } else {
            client.video_fullscreen = 0;
        }
        ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_OPTIONS ) );
        // A rebuild puts the mark back.
        client.ui_state.menu.standard_id = 77;
        EXPECT_EQ( "", Run( "apply video settings" ) );
        // After a switch the open options menu is rebuilt, and the 77 mark is gone (-1). Without a
        // switch the mark stays.
        EXPECT_EQ( switches ? -1 : 77, client.ui_state.menu.standard_id );
    }
}

// --- Configuration ----------------------------------------------------------------------

TEST_F( ClientNatives, ConfigurationNatives ) {
    struct Row {
        const char *fault;
        std::string command;
        std::string console;
        int32_t sensitivity;
    };
    const std::string type_text =
        "Error in 'config_setb': unexpected type for key 'mouse_sensitivity' (expected 'bool', found 'number').\n"
        "Spell stopped.\n";
    // Rows share the client, so each expects the value the earlier rows left. Text is read as
    // blanks, a sign, then digits up to the first other character: " -12abc" gives -12 and "abc"
    // gives 0. Out-of-range text gives INT32_MAX or INT32_MIN. Every type mismatch leaves 40.
    const std::vector<Row> rows = {
        { "blanks, a sign and digits before letters", "config_seti_t( \"mouse_sensitivity\", \" -12abc\" )", "", -12 },
        { "a letter first gives 0", "config_seti_t( \"mouse_sensitivity\", \"abc\" )", "", 0 },
        { "beyond the range gives the limit", "config_seti_t( \"mouse_sensitivity\", \"99999999999\" )", "",
          2147483647 },
        { "below the range gives the limit", "config_seti_t( \"mouse_sensitivity\", \"-99999999999\" )", "",
          -2147483647 - 1 },
        { "a number", "config_seti( \"mouse_sensitivity\", 40 )", "", 40 },
        { "true/false over a number", "config_setb( \"mouse_sensitivity\", yes )", type_text, 40 },
        { "a number over true/false", "config_seti( \"video_fullscreen\", 1 )",
          "Error in 'config_seti': unexpected type for key 'video_fullscreen' (expected 'number', found "
          "'bool').\nSpell stopped.\n",
          40 },
        { "a text number over a text", "config_seti_t( \"installation_id\", \"5\" )",
          "Error in 'config_seti_t': unexpected type for key 'installation_id' (expected 'number', found "
          "'string').\nSpell stopped.\n",
          40 },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.console, Run( row.command ) ) << row.fault;
        EXPECT_EQ( row.sensitivity, client.configuration_values.mouse_sensitivity ) << row.fault;
    }
    // config_seti on a bool key was refused, so the stored true is still read as 1.
    EXPECT_EQ( 1, client.configuration_values.video_fullscreen ) << "the refused write changed nothing";
    // The client runs on: a new key, then the file.
    EXPECT_EQ( "", Run( "config_setb( \"seen_the_moor\", yes ); config_save" ) );
    EXPECT_NE( std::string::npos, ConfigFile().find( "\"seen_the_moor\" : true" ) ) << ConfigFile();
    EXPECT_NE( std::string::npos, ConfigFile().find( "\"mouse_sensitivity\" : 40" ) ) << ConfigFile();
}

// --- Colours, the visible chunk and refreshes -------------------------------------------

TEST_F( ClientNatives, SetColor ) {
    struct Row {
        const char *fault;
        const char *command;
        std::string console;
    };
    // Indexes 5 and 6 are refused, and so is -1. Red outside 0 to 255 is refused before anything
    // is changed.
    const std::vector<Row> rows = {
        { "index 5", "set_color( 5, 10, 10, 10 )", "Error in 'set_color': invalid color index '5'.\nSpell stopped.\n" },
        { "index 6", "set_color( 6, 10, 10, 10 )", "Error in 'set_color': invalid color index '6'.\nSpell stopped.\n" },
        { "a negative index is tested unsigned", "set_color( -1, 10, 10, 10 )",
          "Error in 'set_color': invalid color index '-1'.\nSpell stopped.\n" },
        { "red 256", "set_color( 2, 256, 10, 10 )", "Error in 'set_color': invalid color value '256'.\nSpell stopped.\n" },
        { "red -1", "set_color( 2, -1, 10, 10 )", "Error in 'set_color': invalid color value '-1'.\nSpell stopped.\n" },
    };
    client.daytime_auto = true;
    // Marks the first component of all four sky rows, in the drawn colours (4 floats per row) and
    // in the day cycle's rows. This shows which ones a command touches.
    for ( int32_t row = 0; row < 4; row++ ) {
        GalSingleton.sky_colors[ 4 * row ] = 0.5f;
        client.daytime_sky_colors[ row ][ 0 ] = 0.5f;
    }
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.console, Run( row.command ) ) << row.fault;
        EXPECT_TRUE( client.daytime_auto ) << row.fault << ": a refused colour changes nothing";
        EXPECT_EQ( 0.5f, GalSingleton.sky_colors[ 4 * 2 ] ) << row.fault;
    }
    // Index 4 is the ambient colour: 51 / 255 = 0.2 and 0 / 255 = 0. Green 300 is not refused and
    // gives 300 / 255.
    EXPECT_EQ( "", Run( "set_color( 4, 51, 300, 0 )" ) );
    EXPECT_TRUE( client.daytime_auto ) << "the ambient colour leaves the day cycle on";
    EXPECT_EQ( 0.2f, client.ambient_color[ 0 ] );
    EXPECT_EQ( (float)( 300 / 255.0 ), client.ambient_color[ 1 ] ) << "green is taken as it is";
    EXPECT_EQ( 0.0f, client.ambient_color[ 2 ] );
    // A sky row goes into the colours the sky is drawn with, alpha 1; the
    // day cycle's own rows are left as they were.
    EXPECT_EQ( "", Run( "set_color( 2, 255, 102, 0 )" ) );
    EXPECT_FALSE( client.daytime_auto );
    EXPECT_EQ( 1.0f, GalSingleton.sky_colors[ 4 * 2 + 0 ] );
    EXPECT_EQ( 0.4f, GalSingleton.sky_colors[ 4 * 2 + 1 ] );
    EXPECT_EQ( 0.0f, GalSingleton.sky_colors[ 4 * 2 + 2 ] );
    EXPECT_EQ( 1.0f, GalSingleton.sky_colors[ 4 * 2 + 3 ] );
    EXPECT_EQ( 0.5f, GalSingleton.sky_colors[ 4 * 1 ] ) << "only the named sky colour";
    EXPECT_EQ( 0.5f, client.daytime_sky_colors[ 2 ][ 0 ] ) << "the day cycle's row is not the drawn one";
    // The way back to the day's colours.
    EXPECT_EQ( "", Run( "property_setb( \"daytime_auto\", yes )" ) );
    EXPECT_TRUE( client.daytime_auto );
}

TEST_F( ClientNatives, RefreshesReachTheMeshBuilderOnce ) {
    // The exact bytes one refresh puts in the buffer. Eight of them fill its 64 bytes.
    const std::vector<uint8_t> one_refresh = { 4, 0, 0, 0, 6, 0, 0, 0 };
    struct Row {
        const char *fault;
        const char *command;
        std::vector<uint8_t> buffer;
    };
    // Only the exact text with argument 0 adds a refresh. A trailing blank, an empty text or
    // another word adds nothing, and every row prints nothing.
    const std::vector<Row> rows = {
        { "the exact text", "debug( \"force stable refresh\", 0 )", one_refresh },
        { "a trailing blank", "debug( \"force stable refresh \", 0 )", {} },
        { "an empty text", "debug( \"\", 0 )", {} },
        { "another word", "debug( \"force stable\", 7 )", {} },
    };
    for ( const Row &row : rows ) {
        MessageBufferPurge( &message_buffer );
        EXPECT_EQ( "", Run( row.command ) ) << row.fault;
        EXPECT_EQ( row.buffer, BufferBytes() ) << row.fault;
    }
    // A full buffer drops the refresh and the command goes on.
    MessageBufferPurge( &message_buffer );
    // 8 x 8 = 64 bytes fill the buffer exactly.
    for ( int32_t i = 0; i < 8; i++ ) {
        Run( "debug( \"force stable refresh\", 0 )" );
    }
    EXPECT_EQ( 64, message_buffer.used );
    // The ninth refresh finds no room. It is dropped and prints nothing, and `used` stays 64.
    EXPECT_EQ( "", Run( "debug( \"force stable refresh\", 0 )" ) );
    EXPECT_EQ( 64, message_buffer.used );

    MessageBufferPurge( &message_buffer );
    // Three (min, max) pairs, one per axis. {0, -1} is an empty range, which is what a fresh
    // client publishes.
    int32_t window[ 6 ];
    ClientPublishWorkerSettings();
    ClientWorkerVisibleChunkOverride( window );
    EXPECT_EQ( std::vector<int32_t>( { 0, -1, 0, -1, 0, -1 } ), std::vector<int32_t>( window, window + 6 ) )
        << "no window at creation";
    EXPECT_EQ( "", Run( "set_visible_chunk( 0, 0, 0 )" ) );
    // The native changed only the client's copy. The worker sees it after
    // ClientPublishWorkerSettings.
    ClientWorkerVisibleChunkOverride( window );
    EXPECT_EQ( std::vector<int32_t>( { 0, -1, 0, -1, 0, -1 } ), std::vector<int32_t>( window, window + 6 ) )
        << "the mesh builder sees it only once published";
    ClientPublishWorkerSettings();
    ClientWorkerVisibleChunkOverride( window );
    EXPECT_EQ( std::vector<int32_t>( { 0, 0, 0, 0, 0, 0 } ), std::vector<int32_t>( window, window + 6 ) );
    // Setting the visible chunk also adds one refresh to the buffer.
    EXPECT_EQ( one_refresh, BufferBytes() );
    // (3, -2, 7) becomes the one-chunk window {3,3, -2,-2, 7,7}.
    EXPECT_EQ( "", Run( "set_visible_chunk( 3, -2, 7 )" ) );
    ClientPublishWorkerSettings();
    ClientWorkerVisibleChunkOverride( window );
    EXPECT_EQ( std::vector<int32_t>( { 3, 3, -2, -2, 7, 7 } ), std::vector<int32_t>( window, window + 6 ) );
}

// --- Tools ------------------------------------------------------------------------------

TEST_F( ClientNatives, HistoryListsTheLastThreeHundredOldestFirst ) {
    EXPECT_EQ( "", Run( "history" ) ) << "an empty history";
    // Runs a command directly. `history` says whether it may be recorded.
    auto dispatch = []( const std::string &text, bool history ) {
        MString command;
        MStringInit( &command );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &command, text.c_str() ) );
        ASSERT_EQ( SUCCESS, DispatchCommand( &command, history ) );
        MStringDestroy( &command );
    };
    // A blank line, and a command dispatched without history, are both left out of the list.
    dispatch( "  ", true );
    dispatch( "menu_open_command", false );
    EXPECT_EQ( "", Run( "history" ) ) << "blanks and commands kept out of it";
    // The history keeps commands as typed, blanks and all; the log shows the
    // last 150 lines of the dump (the ring itself is read in test_console).
    std::string expected;
    // Of the 301 commands "  say 0" to "  say 300", only 151 to 300 are expected: 150 lines,
    // leading blanks kept.
    for ( int32_t i = 0; i <= 300; i++ ) {
        if ( i > 150 ) {
            expected += "  say " + std::to_string( i ) + "\n";
        }
    }
    // A fresh console before the 301 commands.
    ConsoleDestroy( &client.ui_state.console );
    ASSERT_EQ( SUCCESS, ConsoleCreate( &client.ui_state.console ) );
    for ( int32_t i = 0; i <= 300; i++ ) {
        dispatch( "  say " + std::to_string( i ), true );
    }
    EXPECT_EQ( expected, Run( "history" ) );
}

TEST_F( ClientNatives, ModelEditor ) {
    struct Row {
        const char *fault;
        const char *command;
        std::string console;
    };
    // Outside the editor.
    const std::vector<Row> outside = {
        { "load outside", "model_load", "You must be in the model editor to load a model.\n" },
        { "save outside", "model_save", "You must be in the model editor to save a model.\n" },
    };
    for ( const Row &row : outside ) {
        // Outside the editor both natives print a refusal and ask the open help menu to close.
        ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_HELP ) );
        EXPECT_EQ( row.console, Run( row.command ) ) << row.fault;
        EXPECT_TRUE( MenuClosing() ) << row.fault;
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
    }
    // In.
    EXPECT_EQ( "", Run( "model_editor" ) );
    EXPECT_TRUE( client.ui_state.mode & UI_MODE_MODEL_EDITOR );
    EXPECT_EQ( 1, client.key_repeat_enabled );
    EXPECT_EQ( 0, client.ui_state.mouse.cursor_visible );
    struct stat info;
    EXPECT_EQ( 0, stat( ( folder_ + "/model_editor" ).c_str(), &info ) );
    EXPECT_TRUE( S_ISDIR( info.st_mode ) );
    EXPECT_EQ( "You must be outside the model editor in order to execute this command.\n", Run( "model_editor" ) );
    // Without a loaded model, saving is refused, and no file is written.
    EXPECT_EQ( "Error in 'model_save': no model to save.\nSpell stopped.\n", Run( "model_save" ) )
        << "an empty file must not replace a saved model";
    EXPECT_EQ( nullptr, model_editor.current_group ) << "a model without subtypes has no group to edit";
    // Loading makes the root group current. The save after it writes main.json as JSON text.
    EXPECT_EQ( "", Run( "model_load" ) );
    EXPECT_NE( nullptr, model_editor.current_group ) << "the root group is current";
    EXPECT_EQ( "", Run( "model_save" ) );
    EXPECT_NE( std::string::npos, ReadFile( folder_ + "/model_editor/main.json" ).find( "{" ) );
}

TEST_F( ClientNatives, ModelEditorFolderInTheWay ) {
    // A plain file takes the folder's name before the editor is entered.
    std::ofstream( folder_ + "/model_editor" ) << "a file";
    const std::string shown = Run( "model_editor" );
    EXPECT_EQ( "Error in 'model_editor': '" + folder_ + "/model_editor' already exists and it is not a directory.\n"
               "Spell stopped.\n",
               shown );
    // The editor bit is already set when the folder check fails. The file keeps its text.
    EXPECT_TRUE( client.ui_state.mode & UI_MODE_MODEL_EDITOR ) << "the editor mode stays on";
    EXPECT_EQ( "a file", ReadFile( folder_ + "/model_editor" ) );
}

}  // namespace
