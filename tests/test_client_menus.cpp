// The client's own menus: the definitions built at start (checked by their
// labels, sizes and commands, and by where the layout puts them), the options
// menu rebuilt from the configuration, the pending video choices and the
// display, and the feedback form with its upload against a listener of our
// own on 127.0.0.1 (VELDMOOR_FEEDBACK_URL points the upload at it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "c_console.h"
#include "c_gal.h"
#include "c_main.h"
#include "c_menu.h"
#include "c_shown_control.h"
#include "c_ui_state.h"
#include "c_video_mode.h"
#include "c_vm_client.h"
#include "cs_error.h"
#include "cs_process.h"
#include "cs_web_services.h"
#include "cs_win_keyboard.h"
#include "test_client_support.h"
#include "test_http_listener.h"
#include "test_ms_scripts.h"
#include "test_support.h"

namespace {

// --- The display and the keyboard ---------------------------------------------------

// The mode the display runs in; the options menu reads its frequency.
video_display_mode_t display_mode = { 1920, 1080, 60, 32 };

// Hands the current display_mode back through the out pointer and reports success. Tests change
// only its frequency, to make the display run in a mode other than the configured one. SetUp puts
// 1920 x 1080 at 60 Hz back before each test.
int32_t DisplayMode( void *, video_display_mode_t *mode, char *, uint32_t ) {
    *mode = display_mode;
    return SUCCESS;
}
// Reports that no mode exists at any index. The client's mode list comes instead from
// display_modes, which SetUp passes to VideoModesCreateFrom.
bool NoModes( void *, int32_t, video_display_mode_t * ) {
    return false;
}

// Four sizes; 2560 x 1440 runs only above 60 Hz.
const std::vector<video_mode_t> display_modes = {
    { 1920, 1080, 60 }, { 1920, 1080, 144 }, { 1024, 768, 60 }, { 1024, 768, 75 },
    { 1280, 720, 60 },  { 2560, 1440, 75 },  { 2560, 1440, 144 },
};

// Gives the printed letter for the six scan codes the help menu names: the four movement keys, the
// run key and the lie-down key. Any other scan code gives 0.
uint32_t Qwerty( uint32_t scan_code ) {
    switch ( scan_code ) {
        case KEYBOARD_SCAN_W: return 'W';
        case KEYBOARD_SCAN_A: return 'A';
        case KEYBOARD_SCAN_S: return 'S';
        case KEYBOARD_SCAN_D: return 'D';
        case KEYBOARD_SCAN_Q: return 'Q';
        case KEYBOARD_SCAN_C: return 'C';
        default: return 0;
    }
}
// Takes the same scan codes as Qwerty but swaps three letters: W prints Z, A prints Q and Q prints
// A. So the help test expects "Use Z,Q,S,D keys to move." and "Use A to run".
uint32_t Azerty( uint32_t scan_code ) {
    switch ( scan_code ) {
        case KEYBOARD_SCAN_W: return 'Z';
        case KEYBOARD_SCAN_A: return 'Q';
        case KEYBOARD_SCAN_S: return 'S';
        case KEYBOARD_SCAN_D: return 'D';
        case KEYBOARD_SCAN_Q: return 'A';
        case KEYBOARD_SCAN_C: return 'C';
        default: return 0;
    }
}
// Caps Lock reads as off, so the letters come out exactly as the layout function returns them.
bool CapsLockOff( void ) {
    return false;
}
void NoPress( void ) {}

// The struct is static so that the pointer handed to KeyboardSetSystem stays valid after UseLayout
// returns. Each call overwrites the same struct.
void UseLayout( uint32_t ( *layout )( uint32_t ) ) {
    static keyboard_system_t system;
    system = { layout, CapsLockOff, NoPress };
    KeyboardSetSystem( &system );
    // Recreated after the system is set, so the next UiMenusCreate reads key names through the new
    // layout.
    KeyboardCreate();
}

// --- Reading definitions -------------------------------------------------------------

struct Item {
    // The six fields of a control definition that the tables compare: type, text, action,
    // reference width, reference height and horizontal alignment. Positions and ids are checked
    // separately, where a test needs them.
    int32_t type;
    std::string text;
    std::string action;
    int32_t width;
    int32_t height;
    int32_t alignment;
    // Compares all six fields, so EXPECT_EQ can compare whole vectors of items at once.
    bool operator==( const Item &other ) const {
        return type == other.type && text == other.text && action == other.action && width == other.width &&
               height == other.height && alignment == other.alignment;
    }
};

// Prints an item as {type, "text", "action", w x h, align n}, so a failed EXPECT_EQ shows which
// control differs.
std::ostream &operator<<( std::ostream &out, const Item &item ) {
    return out << "{" << item.type << ", \"" << item.text << "\", \"" << item.action << "\", " << item.width << " x "
               << item.height << ", align " << item.alignment << "}";
}

const control_definition_t *Data( const MTreeNode *node ) {
    return (const control_definition_t *)MTreeNodeGetData( node );
}

// A node's children sit one after another in a block of records, each MTreeNodeRecordSize bytes
// long. The i-th child starts i records in. An index past nb_children records a test failure.
const MTreeNode *Child( const MTree *tree, const MTreeNode *node, int32_t i ) {
    EXPECT_LT( i, node->nb_children );
    return (const MTreeNode *)( node->children + (size_t)i * (size_t)MTreeNodeRecordSize( tree ) );
}

// Builds the comparable Item from a definition, using width_ref and height_ref, the sizes before
// layout.
Item ItemOf( const control_definition_t *c ) {
    return { c->type, MStringText( &c->text ), MStringText( &c->action ), c->width_ref, c->height_ref,
             c->horizontal_alignment };
}

// Only the node's direct children, in their stored order. Nested stacks are read with a further
// call on the child.
std::vector<Item> Children( const MTree *tree, const MTreeNode *node ) {
    std::vector<Item> items;
    for ( int32_t i = 0; i < node->nb_children; i++ ) {
        items.push_back( ItemOf( Data( Child( tree, node, i ) ) ) );
    }
    return items;
}

// Short aliases that keep the rows of the expectation tables on one line.
const int32_t B = CONTROL_BUTTON;
const int32_t L = CONTROL_LABEL;

// Every menu button in the main, pause, death, editor and help tables is 500 x 58 with alignment
// 3. The feedback forms' 390-wide buttons are written out in full.
Item Button( const char *text, const char *command ) {
    return { B, text, command, 500, 58, 3 };
}

// Copies exactly len bytes rather than stopping at a terminator.
std::string Str( const MString &string ) {
    return std::string( MStringText( &string ), (size_t)string.len );
}

// Reads the whole file. A file that cannot be opened gives an empty string, so the later find for
// a saved key fails and prints nothing.
std::string ReadFile( const std::string &path ) {
    std::ifstream in( path );
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- The fixture ---------------------------------------------------------------------

class ClientMenus : public ::testing::Test {
  protected:
    // The order matters: the error state, the video-mode source and the keyboard come first. Then
    // the client with its configuration in a fresh temporary folder, then the instruction set, the
    // script host and the VM, which the menu commands run in.
    void SetUp() override {
        scripts::ToolchainUp();
        // Clears any error text left by an earlier test, so ErrorText in a failure message belongs
        // to this one.
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        // Debug off gives the eight-button main menu. The debug test sets it to 1 itself, and
        // TearDown clears it again.
        app.debug = 0;
        // display_mode is a global that the warning test changes, so each test starts from the
        // configured 1920 x 1080 at 60 Hz.
        display_mode = { 1920, 1080, 60, 32 };
        const video_mode_source_t source = { DisplayMode, NoModes, nullptr, nullptr };
        VideoModesSetSource( &source );
        UseLayout( Qwerty );
        folder_ = TestTempDir();
        ClientInit( &client );
        ClientFrameDefaults( &client );
        // No echo of executed commands, so Run's captured console text holds only their output.
        client.ui_state.echo = 0;
        const video_mode_t desktop = { 1920, 1080, 60 };
        // The desktop mode passed here, 1920 x 1080 at 60, is what the options menu falls back to
        // when the configured size matches no family.
        ASSERT_EQ( SUCCESS, VideoModesCreateFrom( &client.video_modes, display_modes.data(),
                                                  (int32_t)display_modes.size(), &desktop ) );
        MString folder;
        MStringInit( &folder );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &folder, folder_.c_str() ) );
        // The configuration lives in folder_, which is where the tests later read
        // client_config.json after config_save.
        ASSERT_EQ( SUCCESS, ClientCreateConfiguration( &client, &folder ) );
        MStringDestroy( &folder );
        ASSERT_EQ( SUCCESS, ClientCreateInstructionSet( &client ) );
        ASSERT_EQ( SUCCESS, ClientScriptHostCreate( &client ) );
        MString error;
        MStringInit( &error );
        // A non-empty error string here means the client's script failed to load, and every
        // command test after it would fail.
        ASSERT_EQ( SUCCESS, ClientVmLoad( &client, &error ) );
        EXPECT_STREQ( "", MStringText( &error ) );
        MStringDestroy( &error );
        // Full screen in the display's own mode, the window filling it.
        ASSERT_TRUE( client.configuration_values.video_fullscreen );
        ASSERT_EQ( 1920, client.configuration_values.video_width );
        ASSERT_EQ( 60, client.configuration_values.video_frequency );
        // Both the screen reference and the drawing size are 1920 x 1080. At a vertical field of
        // view of 70 this gives the horizontal "102 degrees" the options expect.
        ScreenRefUpdate( &client.screen_ref, 1920, 1080 );
        GalSingleton.width = 1920;
        GalSingleton.height = 1080;
        // The upload goes to our listener, never through a proxy of the machine.
        for ( const char *name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" } ) {
            unsetenv( name );
        }
        WebServicesInit();
        ASSERT_EQ( SUCCESS, WebServicesCreate() );
    }
    // Undoes what SetUp and the tests set: the upload address, the web services, the forced menu
    // failure (-1 means none), the client, the video source, the keyboard and the debug flag.
    void TearDown() override {
        unsetenv( FEEDBACK_URL_VARIABLE );
        WebServicesDestroy();
        UiMenusCreateSetFailingSlot( -1 );
        ClientDestroy( &client );
        VideoModesSetSource( nullptr );
        KeyboardSetSystem( nullptr );
        app.debug = 0;
    }

    // Queues one command line and runs the queue at once. It returns only the console text the
    // command added, found as the tail past the length the console had before.
    static std::string Run( const std::string &text ) {
        const std::string before = ConsoleText();
        MString command;
        MStringInit( &command );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &command, text.c_str() ) );
        EXPECT_EQ( SUCCESS, ClientCommandQueueAppend( &command ) );
        MStringDestroy( &command );
        // The command line and the error text go into the failure message, so a failing script
        // call shows why it failed.
        EXPECT_EQ( SUCCESS, ClientCommandQueueExecute() ) << text << ": " << ErrorText();
        return ConsoleText().substr( before.size() );
    }

    // Menu definition slots are indexed by the UI_MENU_SLOT_ constants. Root is null for a slot
    // that holds no definition.
    static menu_definition_t *Slot( int32_t slot ) { return &client.ui_state.menu_definitions[ slot ]; }
    static const MTreeNode *Root( int32_t slot ) { return Slot( slot )->tree.root; }

    std::string folder_;
};

// --- The fixed menus ---------------------------------------------------------------

TEST_F( ClientMenus, MainMenuHoldsItsEightButtonsInOrder ) {
    // Builds every fixed menu definition at once. The options menu and the feedback result are
    // built separately.
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) );
    const MTreeNode *root = Root( UI_MENU_SLOT_MAIN );
    ASSERT_NE( nullptr, root );
    const control_definition_t *stack = Data( root );
    EXPECT_EQ( CONTROL_STACK_VERTICAL, stack->type );
    // 500 x 604 and the paddings 30, 30, 40, 40.
    EXPECT_EQ( 560, stack->width_ref );
    // Eight 58-high buttons make 464 and seven gaps of 20 make 140, together 604. The width 560 is
    // 500 plus 30 on each side.
    EXPECT_EQ( 684, stack->height_ref );
    EXPECT_EQ( 14, stack->image_resource_id );
    const std::vector<Item> expected = {
        Button( "New game", "! game_new" ),
        Button( "Load game", "! game_load" ),
        Button( "Options", "! menu_options" ),
        Button( "Send feedback - F1", "! menu_feedback" ),
        Button( "Community forum", "! open url( \"https://community.veldmoor.invalid/forum\" )" ),
        Button( "Player wiki", "! open url( \"https://wiki.veldmoor.invalid/\" )" ),
        Button( "Credits", "! credits" ),
        Button( "Exit", "! exit" ),
    };
    // The whole list is compared in order, so a button moved, renamed or given another command
    // fails here.
    EXPECT_EQ( expected, Children( &Slot( UI_MENU_SLOT_MAIN )->tree, root ) );
}

TEST_F( ClientMenus, DebugFlagPutsReplayLoadBeforeExit ) {
    app.debug = 1;
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) );
    const MTreeNode *root = Root( UI_MENU_SLOT_MAIN );
    ASSERT_NE( nullptr, root );
    // Nine buttons: 9 x 58 = 522 and eight gaps of 20 = 160 give 682. Adding 40 above and below
    // gives 762.
    EXPECT_EQ( 762, Data( root )->height_ref ) << "682 and the paddings";
    const std::vector<Item> items = Children( &Slot( UI_MENU_SLOT_MAIN )->tree, root );
    ASSERT_EQ( 9u, items.size() );
    // The debug entry is inserted between Credits and Exit, so Exit stays last and Credits keeps
    // index 6.
    EXPECT_EQ( Button( "Credits", "! credits" ), items[ 6 ] );
    EXPECT_EQ( Button( "Replay load", "$ replay_load" ), items[ 7 ] );
    EXPECT_EQ( Button( "Exit", "! exit" ), items[ 8 ] );
}

// Where the layout puts the main menu: the root 40 units from the left with
// its top at 1016, the first button inside the paddings.
TEST_F( ClientMenus, MainMenuLaysOutAtTheDefaultPlace ) {
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) );
    // Laid out on a copy made with the control definition's own methods, so the slot's definition
    // keeps its unplaced positions for the other checks.
    MTree tree;
    MTreeInit( &tree );
    MTreeCreate( &tree, (int32_t)sizeof( control_definition_t ), &control_definition_t_class_methods );
    ASSERT_EQ( SUCCESS, MTreeCopy( &tree, &Slot( UI_MENU_SLOT_MAIN )->tree ) );
    MenuLayout( &tree );
    const control_definition_t *root = Data( tree.root );
    EXPECT_EQ( 40, root->x_ref );
    // y counts upward: the bottom edge sits at 332, so the top is 332 + 684 = 1016.
    EXPECT_EQ( 332, root->y_ref );
    EXPECT_EQ( 560, root->width_ref );
    EXPECT_EQ( 684, root->height_ref );
    const control_definition_t *first = Data( Child( &tree, tree.root, 0 ) );
    EXPECT_EQ( "New game", Str( first->text ) );
    // Children's positions are relative to the root: 40 + 30 of left padding gives 70.
    EXPECT_EQ( 70, root->x_ref + first->x_ref );
    // The first button's bottom is 1016 - 40 of top padding - 58 of button height = 918, so the
    // stack fills from the top down.
    EXPECT_EQ( 918, root->y_ref + first->y_ref );
    MTreeDestroy( &tree );
}

TEST_F( ClientMenus, PauseDeathEditorAndEmptySlots ) {
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) );
    // One expected definition per fixed menu: its slot, its height with the paddings, and its
    // controls in order.
    struct Row {
        const char *menu;
        int32_t slot;
        int32_t height;  // with the paddings
        std::vector<Item> items;
    };
    const std::vector<Row> rows = {
        { "pause", UI_MENU_SLOT_PAUSE, 372,
          { Button( "Resume game", "! menu_cancel" ), Button( "Save game and stop", "$ game_save" ),
            Button( "Options", "! menu_options" ), Button( "Send feedback - F1", "! menu_feedback" ) } },
        { "death", UI_MENU_SLOT_DEATH, 216, { { L, "You died.", "", 500, 40, 0 }, Button( "Respawn", "! respawn" ) } },
        { "model editor", UI_MENU_SLOT_MODEL_EDITOR, 216,
          { Button( "Load model", "! model_load" ), Button( "Save model", "! model_save" ) } },
    };
    for ( const Row &row : rows ) {
        const MTreeNode *root = Root( row.slot );
        ASSERT_NE( nullptr, root ) << row.menu;
        EXPECT_EQ( 560, Data( root )->width_ref ) << row.menu;
        EXPECT_EQ( row.height, Data( root )->height_ref ) << row.menu;
        EXPECT_EQ( row.items, Children( &Slot( row.slot )->tree, root ) ) << row.menu;
        // None of these fixed menus runs a command when it opens or closes.
        EXPECT_STREQ( "", MStringText( &Slot( row.slot )->on_open_command ) ) << row.menu;
        EXPECT_STREQ( "", MStringText( &Slot( row.slot )->on_close_command ) ) << row.menu;
    }
    // These slots are left empty by UiMenusCreate. Their id counter starts at 1000, which is why
    // the options fields later get the ids 1000 and 1001.
    for ( int32_t slot : { UI_MENU_SLOT_OPTIONS, UI_MENU_SLOT_FEEDBACK_SEND, UI_MENU_SLOT_SERVER, UI_MENU_SLOT_HUD } ) {
        EXPECT_TRUE( MenuDefinitionIsEmpty( Slot( slot ) ) ) << "slot " << slot;
        EXPECT_EQ( 1000, Slot( slot )->next_auto_id ) << "slot " << slot;
        EXPECT_EQ( 0, Slot( slot )->is_update ) << "slot " << slot;
    }
}

TEST_F( ClientMenus, HelpNamesTheKeysAsTheLayoutPrintsThem ) {
    struct Row {
        const char *layout;
        uint32_t ( *characters )( uint32_t );
        const char *movement;
        const char *run;
    };
    // Two layouts whose letters differ on three of the six keys, so the movement and run lines
    // must follow the layout.
    const Row rows[] = {
        { "qwerty", Qwerty, "Use W,A,S,D keys to move.", "Use Q to run, C to lie down. " },
        { "azerty", Azerty, "Use Z,Q,S,D keys to move.", "Use A to run, C to lie down. " },
    };
    for ( const Row &row : rows ) {
        // Set before UiMenusCreate, because the help text is fixed at build time from the layout
        // in force then.
        UseLayout( row.characters );
        ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) ) << row.layout;
        const MTreeNode *root = Root( UI_MENU_SLOT_HELP );
        ASSERT_NE( nullptr, root );
        EXPECT_EQ( 1740, Data( root )->width_ref );
        EXPECT_EQ( 450, Data( root )->height_ref );
        // Five 1580-wide label lines, then the OK button that closes the help.
        const std::vector<Item> expected = {
            { L, row.movement, "", 1580, 40, 3 },
            { L, "Use mouse to look around.", "", 1580, 40, 3 },
            { L, "Use TAB to access the inventory.", "", 1580, 40, 3 },
            { L, row.run, "", 1580, 40, 3 },
            { L, "Actions are shown in the bottom left corner.", "", 1580, 40, 3 },
            Button( "OK", "! menu_ok" ),
        };
        EXPECT_EQ( expected, Children( &Slot( UI_MENU_SLOT_HELP )->tree, root ) ) << row.layout;
    }
}

TEST_F( ClientMenus, AFailureInTheHelpMenuLeavesEveryDefinitionEmpty ) {
    // Makes the help menu's build fail while UiMenusCreate runs, to check that a failure midway
    // leaves no half-built set.
    UiMenusCreateSetFailingSlot( UI_MENU_SLOT_HELP );
    // The result is 1, not SUCCESS, and the error text names UiMenusCreate.
    EXPECT_EQ( 1, UiMenusCreate( &client.ui_state ) );
    EXPECT_NE( nullptr, strstr( ErrorText(), "UiMenusCreate" ) ) << ErrorText();
    // Every slot is empty and its id counter reset to 1000 afterward, including the slots built
    // before the failing help menu.
    for ( int32_t slot = 0; slot < UI_MENU_SLOT_COUNT; slot++ ) {
        EXPECT_TRUE( MenuDefinitionIsEmpty( Slot( slot ) ) ) << "slot " << slot;
        EXPECT_EQ( 1000, Slot( slot )->next_auto_id ) << "slot " << slot;
        EXPECT_STREQ( "", MStringText( &Slot( slot )->on_open_command ) ) << "slot " << slot;
        EXPECT_STREQ( "", MStringText( &Slot( slot )->on_close_command ) ) << "slot " << slot;
    }
    // Neither the shown menu nor the HUD is left holding a tree from the failed build.
    EXPECT_EQ( nullptr, client.ui_state.menu.tree.root );
    EXPECT_EQ( nullptr, client.ui_state.hud_menu.tree.root );
    // Built again without the fault, everything is there.
    UiMenusCreateSetFailingSlot( -1 );
    // The error state is recreated so that the failure text from the first attempt does not remain
    // for the second.
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) );
    EXPECT_NE( nullptr, Root( UI_MENU_SLOT_HELP ) );
    EXPECT_NE( nullptr, Root( UI_MENU_SLOT_MAIN ) );
}

// --- The options menu ----------------------------------------------------------------

struct OptionsRow {
    // One row of the options body as read back: the name label's text and the control beside it,
    // with a list's selection and entries.
    std::string name;
    Item control;           // the control after the name (the row's second child)
    int32_t selected = -1;  // a drop-down list's
    // Filled for every control but non-empty only for drop-down lists.
    std::vector<std::string> entries;
};

class OptionsMenu : public ClientMenus {
  protected:
    // The options root holds exactly three children: the title, the body of rows, and the closing
    // button. body_ points at the middle one.
    void Build() {
        ASSERT_EQ( SUCCESS, UiMenuOptionsBuild( &client.ui_state ) ) << ErrorText();
        tree_ = &Slot( UI_MENU_SLOT_OPTIONS )->tree;
        ASSERT_NE( nullptr, tree_->root );
        ASSERT_EQ( 3, tree_->root->nb_children );
        body_ = Child( tree_, tree_->root, 1 );
    }
    // Rows 1 to 7.
    OptionsRow Row( int32_t number ) {
        // Rows are numbered from 1, so row n is the body's child n - 1. Each row is a 1200 x 40
        // horizontal stack of a 590-wide name label and one control.
        const MTreeNode *row = Child( tree_, body_, number - 1 );
        OptionsRow shown;
        EXPECT_EQ( ( Item{ CONTROL_STACK_HORIZONTAL, "", "", 1200, 40, 0 } ), ItemOf( Data( row ) ) );
        EXPECT_EQ( 2, row->nb_children );
        const control_definition_t *name = Data( Child( tree_, row, 0 ) );
        EXPECT_EQ( ( Item{ L, Str( name->text ), "", 590, 40, 0 } ), ItemOf( name ) );
        shown.name = Str( name->text );
        const control_definition_t *control = Data( Child( tree_, row, 1 ) );
        shown.control = ItemOf( control );
        // Read for every control; the tests compare it only on the drop-down rows.
        shown.selected = control->selected_entry;
        for ( int32_t i = 0; i < MArraySize( &control->entries ); i++ ) {
            shown.entries.push_back( Str( MARRAY_AT( &control->entries, MString, i ) ) );
        }
        return shown;
    }
    // A number field's row: "<", "-", the field, "+", ">".
    std::vector<const control_definition_t *> Spinner( int32_t number ) {
        // The spinner is the row's second child, with five parts: two step-down buttons, the text
        // field in the middle, and two step-up buttons.
        const MTreeNode *row = Child( tree_, body_, number - 1 );
        const MTreeNode *spinner = Child( tree_, row, 1 );
        std::vector<const control_definition_t *> parts;
        for ( int32_t i = 0; i < spinner->nb_children; i++ ) {
            parts.push_back( Data( Child( tree_, spinner, i ) ) );
        }
        return parts;
    }
    // The warning lines follow the seven rows in the body, so they start at index 7. Each is a
    // 1200-wide label.
    std::vector<std::string> Warnings() {
        std::vector<std::string> lines;
        for ( int32_t i = 7; i < body_->nb_children; i++ ) {
            const control_definition_t *line = Data( Child( tree_, body_, i ) );
            EXPECT_EQ( ( Item{ L, Str( line->text ), "", 1200, 40, 0 } ), ItemOf( line ) );
            lines.push_back( Str( line->text ) );
        }
        return lines;
    }
    // The root's third child: Apply when a video choice is pending, otherwise Done.
    Item Closing() { return ItemOf( Data( Child( tree_, tree_->root, 2 ) ) ); }
    // The family index is what the resolution drop-down selects. A mode not in the list gives a
    // negative index and a test failure.
    static int32_t Family( int32_t width, int32_t height, int32_t frequency ) {
        const int32_t family = VideoModesFindFamilyIndex( &client.video_modes, (uint32_t)width, (uint32_t)height,
                                                          (uint32_t)frequency );
        EXPECT_GE( family, 0 );
        return family;
    }
    MTree *tree_ = nullptr;
    const MTreeNode *body_ = nullptr;
};

TEST_F( OptionsMenu, NothingPendingShowsTheConfigurationAndDone ) {
    Build();
    const control_definition_t *root = Data( tree_->root );
    // 1260 is the body's 1200 plus 30 on each side.
    EXPECT_EQ( 1260, root->width_ref );
    // The height is the 40 title, a 20 gap, the 540 body, a 20 gap and the 58 button, 678 in all,
    // plus 40 above and below.
    EXPECT_EQ( 758, root->height_ref );
    EXPECT_EQ( ( Item{ L, "Options", "", 500, 40, 3 } ), ItemOf( Data( Child( tree_, tree_->root, 0 ) ) ) );
    EXPECT_EQ( ( Item{ CONTROL_STACK_VERTICAL, "", "", 1200, 540, 0 } ), ItemOf( Data( body_ ) ) );
    EXPECT_EQ( 7, body_->nb_children ) << "no warning lines";

    const OptionsRow fullscreen = Row( 1 );
    EXPECT_EQ( "Fullscreen", fullscreen.name );
    // "Yes" because fullscreen is configured and nothing is pending. Clicking sets the pending
    // fullscreen property to 0 and rebuilds the menu through menu_options.
    EXPECT_EQ( ( Item{ CONTROL_CHECKBOX, "Yes", "! property_seti( \"video_fullscreen\", 0 ); menu_options();", 590, 40,
                       0 } ),
               fullscreen.control );

    const OptionsRow resolution = Row( 2 );
    EXPECT_EQ( "Fullscreen resolution", resolution.name );
    EXPECT_EQ( CONTROL_DROPDOWNLIST, resolution.control.type );
    // Picking a resolution also clears any pending frequency to -1 and forces fullscreen to 1, so
    // a family change never keeps a frequency index from another family.
    EXPECT_EQ( "! property_seti( \"video_mode_index\", value ); property_seti( \"video_frequency_index\", -1 ); "
               "property_seti( \"video_fullscreen\", 1 ); menu_options();",
               resolution.control.action );
    // display_modes has four distinct sizes, 1920 x 1080, 1024 x 768, 1280 x 720 and 2560 x 1440,
    // hence four families.
    ASSERT_EQ( 4u, resolution.entries.size() );
    EXPECT_EQ( Family( 1920, 1080, 60 ), resolution.selected );
    EXPECT_EQ( Str( *VideoModesGetFamilyName( &client.video_modes, (uint32_t)resolution.selected ) ),
               resolution.entries[ (size_t)resolution.selected ] );

    const OptionsRow frequency = Row( 3 );
    EXPECT_EQ( "Fullscreen frequency", frequency.name );
    EXPECT_EQ( "! property_seti( \"video_frequency_index\", value ); menu_options();", frequency.control.action );
    // The configured family's frequencies in list order. 60 Hz is index 0, so it is selected.
    EXPECT_EQ( std::vector<std::string>( { "60 Hz", "144 Hz" } ), frequency.entries );
    EXPECT_EQ( 0, frequency.selected );

    const OptionsRow invert = Row( 4 );
    EXPECT_EQ( "Invert Y axis", invert.name );
    // Unlike the video choices, which wait for Apply, the invert checkbox saves the configuration
    // at once through config_setb and config_save.
    EXPECT_EQ( ( Item{ CONTROL_CHECKBOX, "No",
                       "! config_setb( \"mouse_invert_y_axis\", yes ); config_save(); menu_options();", 590, 40, 0 } ),
               invert.control );

    struct Number {
        int32_t row;
        const char *name;
        const char *key;
        const char *value;
        int32_t id;
        double min, max;
    };
    // The two number fields get ids 1000 and 1001 in row order, counting up from the slot's
    // starting value of 1000.
    for ( const Number &n : { Number{ 5, "Mouse sensitivity", "mouse_sensitivity", "100", 1000, 1, 1600 },
                              Number{ 6, "Field of view (vertical)", "field_of_view", "70", 1001, 15, 150 } } ) {
        EXPECT_EQ( n.name, Row( n.row ).name );
        const std::vector<const control_definition_t *> parts = Spinner( n.row );
        ASSERT_EQ( 5u, parts.size() );
        const std::string id = std::to_string( n.id );
        // Parts 0, 1, 3 and 4 step by -10, -1, +1 and +10. The step is printed with six decimals,
        // as the float formatting writes it.
        EXPECT_EQ( "! menu_adjust_number( " + id + ", -10.000000 );", Str( parts[ 0 ]->action ) ) << n.name;
        EXPECT_EQ( "! menu_adjust_number( " + id + ", -1.000000 );", Str( parts[ 1 ]->action ) ) << n.name;
        EXPECT_EQ( "! menu_adjust_number( " + id + ", 1.000000 );", Str( parts[ 3 ]->action ) ) << n.name;
        EXPECT_EQ( "! menu_adjust_number( " + id + ", 10.000000 );", Str( parts[ 4 ]->action ) ) << n.name;
        const control_definition_t *field = parts[ 2 ];
        EXPECT_EQ( CONTROL_TEXTEDIT, field->type );
        EXPECT_EQ( n.id, field->id );
        EXPECT_EQ( n.value, Str( field->text ) );
        // The field's command writes the typed value through config_seti_t, saves it, and rebuilds
        // the menu.
        EXPECT_EQ( "! config_seti_t( \"" + std::string( n.key ) + "\", value ); config_save(); menu_options();",
                   Str( field->action ) );
        EXPECT_EQ( 0, field->horizontal_alignment );
        EXPECT_EQ( 0, field->nb_decimals );
        EXPECT_TRUE( field->has_range );
        EXPECT_EQ( n.min, field->range_min );
        EXPECT_EQ( n.max, field->range_max );
    }

    const OptionsRow horizontal = Row( 7 );
    EXPECT_EQ( "Field of view (horizontal)", horizontal.name );
    // Worked at 1920 x 1080: tan(35°) = 0.7002, times 16/9 = 1.2448, atan = 51.2°, doubled =
    // 102.4, shown as 102 degrees.
    EXPECT_EQ( ( Item{ L, "102 degrees", "", 590, 40, 0 } ), horizontal.control );

    EXPECT_EQ( Button( "Done", "! menu_main" ), Closing() );
    // Closing the options in any way resets all three pending video properties to -1, so unapplied
    // choices are dropped, and then opens the main menu.
    EXPECT_STREQ( "! property_seti( \"video_fullscreen\", -1 ); property_seti( \"video_mode_index\", -1 ); "
                  "property_seti( \"video_frequency_index\", -1 ); menu_main;",
                  MStringText( &Slot( UI_MENU_SLOT_OPTIONS )->on_close_command ) );
    EXPECT_STREQ( "", MStringText( &Slot( UI_MENU_SLOT_OPTIONS )->on_open_command ) );
}

TEST_F( OptionsMenu, PendingChoicesDecideBetweenApplyAndDone ) {
    // 2560 x 1440 exists only at 75 and 144 Hz, so this family's first frequency is not 60.
    const int32_t wide = Family( 2560, 1440, 75 );
    const int32_t configured = Family( 1920, 1080, 60 );
    struct Case {
        const char *fault;
        int32_t fullscreen, mode, frequency;  // the three properties
        bool apply;
        const char *shown_fullscreen;
        int32_t shown_family;
        std::vector<std::string> frequencies;
        int32_t shown_frequency;
    };
    const std::vector<Case> cases = {
        { "full screen asked as configured is nothing pending", 1, -1, -1, false, "Yes", configured,
          { "60 Hz", "144 Hz" }, 0 },
        { "full screen off is pending", 0, -1, -1, true, "No", configured, { "60 Hz", "144 Hz" }, 0 },
        { "the configured resolution picked again shows the configured frequency", 1, configured, -1, false, "Yes",
          configured, { "60 Hz", "144 Hz" }, 0 },
        { "another frequency of the configured resolution", -1, -1, 1, true, "Yes", configured,
          { "60 Hz", "144 Hz" }, 1 },
        { "a family above 60 Hz only shows its first frequency", 1, wide, -1, true, "Yes", wide,
          { "75 Hz", "144 Hz" }, 0 },
        { "a frequency picked in the picked family", 1, wide, 1, true, "Yes", wide, { "75 Hz", "144 Hz" }, 1 },
        { "a family index typed by hand outside the list is nothing", -1, 99, -1, false, "Yes", configured,
          { "60 Hz", "144 Hz" }, 0 },
        { "a frequency index outside the family's list is nothing", -1, -1, 7, false, "Yes", configured,
          { "60 Hz", "144 Hz" }, 0 },
        { "a negative index is nothing either", -1, -5, -9, false, "Yes", configured, { "60 Hz", "144 Hz" }, 0 },
    };
    for ( const Case &c : cases ) {
        // The three pending properties, where -1 means nothing is chosen. They are set on the
        // client directly before each rebuild.
        client.video_fullscreen = c.fullscreen;
        client.video_mode_index = c.mode;
        client.video_frequency_index = c.frequency;
        Build();
        EXPECT_EQ( c.shown_fullscreen, Row( 1 ).control.text ) << c.fault;
        EXPECT_EQ( c.shown_family, Row( 2 ).selected ) << c.fault;
        EXPECT_EQ( c.frequencies, Row( 3 ).entries ) << c.fault;
        EXPECT_EQ( c.shown_frequency, Row( 3 ).selected ) << c.fault;
        // Apply appears only when a pending choice differs from the configuration. A choice equal
        // to the configured mode, or an index outside its list, leaves Done.
        EXPECT_EQ( c.apply ? Button( "Apply", "! apply video settings" ) : Button( "Done", "! menu_main" ), Closing() )
            << c.fault;
    }
}

TEST_F( OptionsMenu, HorizontalFieldOfViewFollowsTheViewport ) {
    struct Case {
        int32_t width, height, vertical;
        const char *shown;
    };
    // Horizontal = 2 · atan(tan(vertical / 2) · width / height). At 1024 x 768: 0.7002 · 1.3333 =
    // 0.9336, atan = 43.0°, giving 86. A square 1080 x 1080 keeps 90.
    for ( const Case &c : { Case{ 1920, 1080, 70, "102 degrees" }, Case{ 1024, 768, 70, "86 degrees" },
                            Case{ 1080, 1080, 90, "90 degrees" } } ) {
        GalSingleton.width = c.width;
        GalSingleton.height = c.height;
        // The vertical angle is set in the configuration and the drawing size in GalSingleton;
        // Build reads both.
        ASSERT_EQ( SUCCESS, ClientConfigurationSetInteger( "field_of_view", c.vertical, nullptr ) );
        Build();
        EXPECT_EQ( c.shown, Row( 7 ).control.text ) << c.width << " x " << c.height;
    }
}

TEST_F( OptionsMenu, EveryBuildGivesTheFieldsTheSameIds ) {
    // Two builds in a row must give the same ids, so that MenuAdjustNumber with 1000 or 1001 still
    // finds its field after any rebuild.
    for ( int32_t build = 0; build < 2; build++ ) {
        Build();
        EXPECT_EQ( 1000, Spinner( 5 )[ 2 ]->id ) << "build " << build;
        EXPECT_EQ( 1001, Spinner( 6 )[ 2 ]->id ) << "build " << build;
    }
}

// "<" on a sensitivity of 5: the field shows 1 (the range's floor) and its
// own command stores and saves 1.
TEST_F( OptionsMenu, TenStepsDownFromFiveStopAtOneAndAreSaved ) {
    // Starting at 5, a step of -10 would give -5, below the field's range floor of 1.
    ASSERT_EQ( SUCCESS, ClientConfigurationSetInteger( "mouse_sensitivity", 5, nullptr ) );
    Build();
    // Copies the definitions into the shown menu, which is the tree that MenuAdjustNumber searches
    // for the id.
    ASSERT_EQ( SUCCESS, ShownControlTreeFromDefinitions( &client.ui_state.menu.tree, tree_ ) );
    MString problem;
    MStringInit( &problem );
    // The problem text stays empty: a value held to the range floor is not reported as a problem.
    ASSERT_EQ( SUCCESS, MenuAdjustNumber( &client.ui_state.menu, 1000, -10.0f, &problem ) );
    EXPECT_STREQ( "", MStringText( &problem ) );
    MStringDestroy( &problem );
    // The field as the shown menu holds it (the same place as in the definition).
    MTree *shown = &client.ui_state.menu.tree;
    const MTreeNode *body = Child( shown, shown->root, 1 );
    // Row 5 is body child 4; its spinner is the row's second child, and the field is the spinner's
    // part 2.
    const MTreeNode *spinner = Child( shown, Child( shown, body, 4 ), 1 );
    const control_definition_t *field = Data( Child( shown, spinner, 2 ) );
    ASSERT_EQ( 1000, field->id );
    EXPECT_EQ( "1", Str( field->text ) );
    MString command;
    MStringInit( &command );
    // Builds the command the field would run from its action and its current text, "1".
    ASSERT_EQ( SUCCESS, ShownControlTextEditCommand( &field->action, &field->text, &command ) );
    Run( MStringText( &command ) + 1 );  // the client's own command, without its "!"
    MStringDestroy( &command );
    EXPECT_EQ( 1, client.configuration_values.mouse_sensitivity );
    const std::string saved = ReadFile( folder_ + "/client_config.json" );
    // The saved file uses the key, a spaced colon and a trailing comma, so the match also checks
    // that the value is exactly 1.
    EXPECT_NE( std::string::npos, saved.find( "\"mouse_sensitivity\" : 1," ) ) << saved;
}

// The field of view typed into the options reaches the projection the 3D
// passes are drawn with at once, at the size the window has now: the
// vertical scale is 1 / tan( angle / 2 ) and the horizontal one that over
// the width-to-height ratio.
TEST_F( OptionsMenu, AFieldOfViewTypedInTheOptionsWidensTheViewAtOnce ) {
    struct Case {
        int32_t width, height, typed;
        float vertical, horizontal;  // projection elements 5 and 0, worked by hand
    };
    const Case cases[] = {
        // tan 45 = 1; 1 / ( 1600 / 900 ) = 0.5625.
        { 1600, 900, 90, 1.0f, 0.5625f },
        // tan 30 = 0.5773503: 1.7320508; over 1280 / 1024 = 1.25: 1.3856406.
        { 1280, 1024, 60, 1.7320508f, 1.3856406f },
    };
    for ( const Case &c : cases ) {
        // The window at its size with the angle it started with.
        ASSERT_EQ( SUCCESS, ClientConfigurationSetInteger( "field_of_view", 70, nullptr ) );
        GalSetResolutionMatrices( c.width, c.height, 70 );
        Build();
        ASSERT_EQ( SUCCESS, ShownControlTreeFromDefinitions( &client.ui_state.menu.tree, tree_ ) );
        MString problem;
        MStringInit( &problem );
        ASSERT_EQ( SUCCESS, MenuAdjustNumber( &client.ui_state.menu, 1001, (float)( c.typed - 70 ), &problem ) );
        EXPECT_STREQ( "", MStringText( &problem ) );
        MStringDestroy( &problem );
        MTree *shown = &client.ui_state.menu.tree;
        // Row 6 is body child 5, the vertical field of view, with the field id 1001.
        const MTreeNode *spinner = Child( shown, Child( shown, Child( shown, shown->root, 1 ), 5 ), 1 );
        const control_definition_t *field = Data( Child( shown, spinner, 2 ) );
        ASSERT_EQ( 1001, field->id );
        MString command;
        MStringInit( &command );
        ASSERT_EQ( SUCCESS, ShownControlTextEditCommand( &field->action, &field->text, &command ) );
        Run( MStringText( &command ) + 1 );
        MStringDestroy( &command );
        EXPECT_EQ( c.typed, client.configuration_values.field_of_view );
        // The field's own command reaches the drawing state directly: the angle and the projection
        // change without a resize.
        EXPECT_EQ( (float)c.typed, GalSingleton.field_of_view ) << c.width << " x " << c.height;
        EXPECT_NEAR( c.vertical, GalSingleton.projection_matrix[ 5 ], 1e-6f ) << c.width << " x " << c.height;
        EXPECT_NEAR( c.horizontal, GalSingleton.projection_matrix[ 0 ], 1e-6f ) << c.width << " x " << c.height;
        // Only the projection changes; the drawing size stays what GalSetResolutionMatrices set.
        EXPECT_EQ( c.width, GalSingleton.width ) << "the window's size stays";
        const std::string saved = ReadFile( folder_ + "/client_config.json" );
        EXPECT_NE( std::string::npos, saved.find( "\"field_of_view\" : " + std::to_string( c.typed ) + "," ) )
            << saved;
    }
}

// A field of view typed on the console, where the options' range does not
// hold the player: 0 and 180 degrees make no projection, past 180 the world
// turns upside down. The game draws with the nearest end of 15 to 150
// degrees, and that is what a save writes. Vertical scales 1 / tan( a / 2 ):
// 7.5957541 at 15, 0.2679492 at 150; over 1600 / 900 for the horizontal.
TEST_F( OptionsMenu, AFieldOfViewTypedOnTheConsoleIsHeldToTheOptionsRange ) {
    struct Case {
        int32_t typed, drawn;
        float vertical, horizontal;
    };
    const Case cases[] = {
        { 0, 15, 7.5957541f, 4.2726117f },       { 14, 15, 7.5957541f, 4.2726117f },
        { 180, 150, 0.2679492f, 0.1507214f },    { -70, 15, 7.5957541f, 4.2726117f },
        { 100000, 150, 0.2679492f, 0.1507214f }, { 150, 150, 0.2679492f, 0.1507214f },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.typed );
        // The projection is reset to 1600 x 900 at 70 before each case, so each check reflects
        // only the value typed in that case.
        GalSetResolutionMatrices( 1600, 900, 70 );
        // The value goes through a console command rather than a menu field, so no field range
        // applies before config_seti.
        Run( "config_seti( \"field_of_view\", " + std::to_string( c.typed ) + " ); config_save()" );
        EXPECT_EQ( c.drawn, client.configuration_values.field_of_view );
        EXPECT_EQ( (float)c.drawn, GalSingleton.field_of_view );
        // A vertical scale of 7.5957541 at 15 degrees and 0.2679492 at 150. Dividing each by 16/9
        // gives the horizontal scales 4.2726117 and 0.1507214.
        EXPECT_NEAR( c.vertical, GalSingleton.projection_matrix[ 5 ], 1e-5f ) << "finite and upright";
        EXPECT_NEAR( c.horizontal, GalSingleton.projection_matrix[ 0 ], 1e-5f );
        const std::string saved = ReadFile( folder_ + "/client_config.json" );
        // The saved value is the held one, 15 or 150, never the typed one.
        EXPECT_NE( std::string::npos, saved.find( "\"field_of_view\" : " + std::to_string( c.drawn ) + "," ) )
            << saved;
    }
}

TEST_F( OptionsMenu, TheDisplayInAnotherModeAddsTheWarnings ) {
    struct Case {
        const char *fault;
        bool fullscreen;
        int32_t window_width, window_height, display_frequency;
        std::vector<std::string> warnings;
    };
    // The second line of each warning pair, shown after the line naming the mode the display
    // actually runs in.
    const std::string toggle = "Toggle fullscreen off and back on to restore your settings.";
    const std::vector<Case> cases = {
        { "the configured mode", true, 1920, 1080, 60, {} },
        { "another frequency", true, 1920, 1080, 144,
          { "Windows changed the fullscreen mode to 1920x1080 @ 144 Hz.", toggle } },
        { "another size", true, 1280, 720, 60, { "Windows changed the fullscreen mode to 1280x720 @ 60 Hz.", toggle } },
        { "windowed never warns", false, 1280, 720, 144, {} },
    };
    for ( const Case &c : cases ) {
        // Whether fullscreen is configured decides whether a mismatch matters at all: the windowed
        // case mismatches in size and frequency but expects no warning.
        ASSERT_EQ( SUCCESS, ClientConfigurationSetBool( "video_fullscreen", c.fullscreen, nullptr ) );
        ScreenRefUpdate( &client.screen_ref, c.window_width, c.window_height );
        // The display's frequency is changed through the global that DisplayMode reports. Build
        // reads it into client.display_frequency.
        display_mode.frequency = (uint32_t)c.display_frequency;
        Build();
        EXPECT_EQ( c.display_frequency, client.display_frequency ) << c.fault;
        // The mode check and the warning lines must agree: no warnings exactly when the fullscreen
        // mode matches the configuration.
        EXPECT_EQ( c.warnings.empty(), FullscreenModeMatchesConfiguration() ) << c.fault;
        EXPECT_EQ( c.warnings, Warnings() ) << c.fault;
    }
}

// A width typed into the configuration by hand names no mode of the display:
// the menu shows the default mode instead of stopping the client.
TEST_F( OptionsMenu, AConfiguredModeTheDisplayLacksShowsTheDefault ) {
    // 1234 x 777 matches no family of display_modes.
    Run( "config_seti_t( \"video_width\", 1234 )" );
    Run( "config_seti_t( \"video_height\", 777 )" );
    Build();
    // The default family, from the desktop mode 1920 x 1080 at 60, is selected with its first
    // frequency, and nothing counts as pending.
    EXPECT_EQ( Family( 1920, 1080, 60 ), Row( 2 ).selected );
    EXPECT_EQ( 0, Row( 3 ).selected );
    EXPECT_EQ( Button( "Done", "! menu_main" ), Closing() );
    // The same mode in the values the client reads (the configuration read
    // before the display changed its list): still the default mode, which is
    // not the first of the list.
    ASSERT_NE( 0, Family( 1920, 1080, 60 ) );
    client.configuration_values.video_width = 1234;
    client.configuration_values.video_height = 777;
    // Written straight into the values the client reads, bypassing the configuration commands. A
    // frequency of 61 matches no entry either.
    client.configuration_values.video_frequency = 61;
    Build();
    EXPECT_EQ( Family( 1920, 1080, 60 ), Row( 2 ).selected );
    EXPECT_EQ( std::vector<std::string>( { "60 Hz", "144 Hz" } ), Row( 3 ).entries );
    EXPECT_EQ( 0, Row( 3 ).selected );
    EXPECT_EQ( Button( "Done", "! menu_main" ), Closing() );
}

// Opening menu 4 builds it afresh; a redraw while it is open follows what
// changed (here the viewport's shape), and leaves any other menu alone.
TEST_F( OptionsMenu, OpeningAndRedrawingRebuildTheOptions ) {
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) );
    // Opening by id builds the options definition afresh and shows it.
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_OPTIONS ) ) << ErrorText();
    MTree *shown = &client.ui_state.menu.tree;
    // Reads the horizontal field of view text: row 7, body child 6, second child.
    auto horizontal = [shown]() {
        const MTreeNode *body = Child( shown, shown->root, 1 );
        return Str( Data( Child( shown, Child( shown, body, 6 ), 1 ) )->text );
    };
    ASSERT_NE( nullptr, shown->root );
    EXPECT_EQ( "102 degrees", horizontal() );
    // The shown menu carries the definition's close command, which drops the pending video
    // choices.
    EXPECT_STREQ( "! property_seti( \"video_fullscreen\", -1 ); property_seti( \"video_mode_index\", -1 ); "
                  "property_seti( \"video_frequency_index\", -1 ); menu_main;",
                  MStringText( &client.ui_state.menu.on_close_command ) );
    GalSingleton.width = 1024;
    GalSingleton.height = 768;
    // While the options menu is open, a redraw rebuilds it from the new drawing size: 1024 x 768
    // gives 86 degrees.
    ASSERT_EQ( SUCCESS, UiStateRedrawMenuIfActive( MENU_ID_OPTIONS ) );
    EXPECT_EQ( MENU_ID_OPTIONS, client.ui_state.menu_id );
    EXPECT_EQ( "86 degrees", horizontal() );
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
    // With the main menu open, a redraw for the options leaves the shown main menu untouched.
    ASSERT_EQ( SUCCESS, UiStateRedrawMenuIfActive( MENU_ID_OPTIONS ) );
    EXPECT_EQ( MENU_ID_MAIN, client.ui_state.menu_id );
    EXPECT_EQ( "New game", Str( Data( Child( shown, shown->root, 0 ) )->text ) );
}

TEST_F( ClientMenus, MenusOpenFromTheirSlots ) {
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) );
    struct Case {
        const char *fault;
        int32_t state;
        int32_t menu_id;
        const char *first;  // the text of the root's first control
    };
    // Menu id 1 opens the main or the pause menu depending on the client state. The other ids map
    // to their own slots.
    const Case cases[] = {
        { "menu 1 outside a game is the main menu", CLIENT_STATE_CONNECTED, MENU_ID_MAIN, "New game" },
        { "menu 1 in a paused game is the pause menu", CLIENT_STATE_PAUSED, MENU_ID_MAIN, "Resume game" },
        { "menu 2 is the model editor's", CLIENT_STATE_CONNECTED, MENU_ID_MODEL_EDITOR, "Load model" },
        { "menu 3 is death", CLIENT_STATE_CONNECTED, MENU_ID_DEATH, "You died." },
        { "menu 7 is the help", CLIENT_STATE_CONNECTED, MENU_ID_HELP, "Use W,A,S,D keys to move." },
        { "menu 8 is the feedback form", CLIENT_STATE_CONNECTED, MENU_ID_FEEDBACK,
          "Provide your feedback or report a bug" },
    };
    for ( const Case &c : cases ) {
        // Closing a menu in a paused game would resume it through the server.
        client.state = CLIENT_STATE_CONNECTED;
        // Clears whatever the previous case opened before the next menu opens.
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
        // The state is set only after closing, so that the paused case opens the pause menu.
        client.state = c.state;
        ASSERT_EQ( SUCCESS, OpenMenuById( c.menu_id ) ) << c.fault << ": " << ErrorText();
        const MTree *shown = &client.ui_state.menu.tree;
        ASSERT_NE( nullptr, shown->root ) << c.fault;
        EXPECT_EQ( c.first, Str( Data( Child( shown, shown->root, 0 ) )->text ) ) << c.fault;
        EXPECT_EQ( c.menu_id, client.ui_state.menu_id ) << c.fault;
    }
    client.state = CLIENT_STATE_CONNECTED;
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
}

// The form's opening command empties what an earlier, cancelled form left.
// Each way a player leaves the death screen for another screen and comes
// back: the credits typed there (which close it themselves), the options and
// the feedback form, left by their own buttons or by Escape. Each comes back
// to the death screen with its Respawn, never the title's main menu (whose
// New game and Load game throw the unsaved world away).
TEST_F( ClientMenus, EveryScreenOpenedFromTheDeathScreenLeadsBackToIt ) {
    struct Row {
        const char *what;
        const char *open;   // typed on the death screen
        const char *leave;  // a command, or nullptr for Escape
    };
    // Each row gives the command typed on the death screen and how that screen is left: by a
    // command, or by Escape when leave is nullptr.
    const Row rows[] = {
        { "the credits, ended by a key", "credits", nullptr },
        { "the options' Done", "menu_options", "menu_main" },
        { "the options closed by Escape", "menu_options", nullptr },
        { "the feedback form's Cancel", "menu_feedback", "menu_main" },
        { "the feedback form closed by Escape", "menu_feedback", nullptr },
    };
    // The fixed menus must exist before the death screen can be opened by id.
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) ) << ErrorText();
    // A frame's menu steps: the keys, the commands they queued, then the
    // close they asked for.
    auto frame = [] {
        bool consumed = false;
        EXPECT_EQ( SUCCESS, ProcessKeysModal( &consumed ) ) << ErrorText();
        EXPECT_EQ( SUCCESS, ClientCommandQueueExecute() ) << ErrorText();
        EXPECT_EQ( SUCCESS, UpdateUIState() ) << ErrorText();
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.what );
        // Reset each row, since the previous row ends in the playing state.
        client.state = CLIENT_STATE_CONNECTED;
        ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_DEATH ) );
        Run( row.open );
        frame();
        // Something else must have replaced the death screen. Otherwise the return check below
        // would pass without any round trip.
        ASSERT_FALSE( UiStateIsMenuOpen( &client.ui_state ) && client.ui_state.menu_id == MENU_ID_DEATH )
            << "the death screen gave way";
        if ( row.leave != nullptr ) {
            Run( row.leave );
        } else {
            // Escape goes through the key array, which ProcessKeysModal reads in the next frame.
            client.keys[ VK_ESCAPE ] = 1;
        }
        frame();
        // After the round trip, the credits are no longer running and the death screen is open
        // again.
        EXPECT_EQ( 0, client.ui_state.credits.active );
        EXPECT_TRUE( UiStateIsMenuOpen( &client.ui_state ) );
        EXPECT_EQ( MENU_ID_DEATH, client.ui_state.menu_id );
        // Respawn leaves it for good.
        client.state = CLIENT_STATE_PLAYING;
        // The pause memory is cleared and the state is playing before closing, so closing does not
        // bring back a remembered menu.
        UiPauseForget();
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
        EXPECT_FALSE( UiStateIsMenuOpen( &client.ui_state ) );
    }
}

TEST_F( ClientMenus, TheFormOpensWithAnEmptyText ) {
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) );
    // Text left by an earlier, cancelled form.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &client.feedback_text, "half a thought" ) );
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_FEEDBACK ) );
    // The form's opening command runs from the command queue, so the text is emptied only once the
    // queue executes.
    ASSERT_EQ( SUCCESS, ClientCommandQueueExecute() ) << ErrorText();
    EXPECT_EQ( 0, client.feedback_text.len );
    const MTree *shown = &client.ui_state.menu.tree;
    // The root's second child is the text edit; its text starts empty.
    EXPECT_EQ( "", Str( Data( Child( shown, shown->root, 1 ) )->text ) ) << "the edit starts empty";
}

// --- The feedback form and its upload ------------------------------------------------

TEST_F( ClientMenus, FeedbackFormHoldsTheEditAndItsTwoButtons ) {
    ASSERT_EQ( SUCCESS, UiMenusCreate( &client.ui_state ) );
    menu_definition_t *form = Slot( UI_MENU_SLOT_FEEDBACK );
    const MTreeNode *root = form->tree.root;
    ASSERT_NE( nullptr, root );
    // The width 1660 is 1600 + 60. The height 938 is the 40 label, the 720 edit, the 58 button row
    // and two gaps of 20, which make 858, plus 80 of padding.
    EXPECT_EQ( 1660, Data( root )->width_ref );
    EXPECT_EQ( 938, Data( root )->height_ref );
    const std::vector<Item> expected = {
        { L, "Provide your feedback or report a bug", "", 1600, 40, 3 },
        { CONTROL_TEXTEDIT, "", "! property_sets( \"feedback_text\", value )", 1600, 720, 0 },
        { CONTROL_STACK_HORIZONTAL, "", "", 1600, 58, 3 },
    };
    EXPECT_EQ( expected, Children( &form->tree, root ) );
    const std::vector<Item> buttons = {
        { B, "Send", "! menu_feedback_send", 390, 58, 3 },
        { B, "Cancel", "! menu_main", 390, 58, 3 },
    };
    EXPECT_EQ( buttons, Children( &form->tree, Child( &form->tree, root, 2 ) ) );
    EXPECT_STREQ( "! property_sets( \"feedback_text\", \"\" )", MStringText( &form->on_open_command ) );
    // Closing the form returns to the main menu.
    EXPECT_STREQ( "! menu_main", MStringText( &form->on_close_command ) );
}

class FeedbackUpload : public ClientMenus {
  protected:
    // Builds menu 9 with the text; the result line.
    std::string Send( const std::string &text ) {
        // Stores the text in the property the form's edit writes. Building the result menu then
        // makes the upload, and the menu shows the result line.
        EXPECT_EQ( SUCCESS, MStringCopyChars( &client.feedback_text, text.c_str() ) );
        EXPECT_EQ( SUCCESS, UiMenuFeedbackSendBuild( &client.ui_state ) ) << ErrorText();
        menu_definition_t *menu = Slot( UI_MENU_SLOT_FEEDBACK_SEND );
        EXPECT_STREQ( "! menu_main", MStringText( &menu->on_close_command ) );
        EXPECT_STREQ( "", MStringText( &menu->on_open_command ) );
        const MTreeNode *root = menu->tree.root;
        // Checked before the items are indexed, so a menu that was not built fails cleanly instead
        // of reading past the vector.
        if ( root == nullptr || root->nb_children != 3 ) {
            ADD_FAILURE() << "menu 9 not built";
            return "";
        }
        EXPECT_EQ( 1660, Data( root )->width_ref );
        // 258 is the 40 title, the 40 result line and the 58 OK button, with two gaps of 20, plus
        // 80 of padding.
        EXPECT_EQ( 258, Data( root )->height_ref );
        const std::vector<Item> items = Children( &menu->tree, root );
        EXPECT_EQ( ( Item{ L, "Feedback", "", 1600, 40, 3 } ), items[ 0 ] );
        // The result line's text varies; only its shape is checked here, and the text is returned
        // for the caller to compare.
        EXPECT_EQ( ( Item{ L, items[ 1 ].text, "", 1600, 40, 0 } ), items[ 1 ] );
        EXPECT_EQ( ( Item{ B, "OK", "! menu_main", 390, 58, 3 } ), items[ 2 ] );
        return items[ 1 ].text;
    }
    static void PointAt( const OneShotListener &listener ) {
        // The last argument 1 overwrites any address from a previous case, so each case uploads to
        // its own listener.
        setenv( FEEDBACK_URL_VARIABLE, listener.Url().c_str(), 1 );
    }
    // The installation id from the configuration, sent with every message.
    static std::string Installation() { return Str( client.configuration_values.installation_id ); }
};

// The line shown when the service accepts a message that was not cut.
const char *const taken = "Your feedback has been successfully submitted. Thank you!";

TEST_F( FeedbackUpload, TheBodyIsTheWritersLayoutPostedAsJson ) {
    OneShotListener listener( 200, FEEDBACK_ACCEPTED_ANSWER );
    PointAt( listener );
    EXPECT_EQ( taken, Send( "The bridge \"fell\"." ) );
    const std::string request = listener.Request();
    // The request starts with the POST line for /feedback.
    EXPECT_EQ( 0u, request.find( "POST /feedback HTTP/1.1\r\n" ) ) << request;
    EXPECT_NE( std::string::npos, request.find( "\r\nContent-Type: application/json\r\n" ) ) << request;
    ASSERT_FALSE( Installation().empty() );
    // The body is JSON indented by two spaces, with a spaced colon, the installation first and
    // then the message. The quotes inside the message are escaped.
    EXPECT_EQ( "{\n  \"installation\" : \"" + Installation() + "\",\n  \"message\" : \"The bridge \\\"fell\\\".\"\n}",
               listener.RequestBody() );
}

// The message as the service received it.
std::string SentMessage( OneShotListener &listener ) {
    // Returns the message exactly as it appears in the body, still escaped, from after its key to
    // the final quote before the closing brace. If the body lacks that shape, a marker quoting the
    // body makes the comparison fail visibly.
    const std::string body = listener.RequestBody();
    const std::string key = "\"message\" : \"";
    const size_t at = body.find( key );
    const size_t end = body.rfind( "\"\n}" );
    if ( at == std::string::npos || end == std::string::npos || end < at + key.size() ) {
        return "<no message in " + body + ">";
    }
    return body.substr( at + key.size(), end - at - key.size() );
}

TEST_F( FeedbackUpload, LongTextsAreCutToWholeCharacters ) {
    struct Case {
        const char *fault;
        std::string text;
        std::string sent;
        const char *line;
    };
    // A two-byte UTF-8 sequence. After 2999 letters it would end at byte 3001, one past the limit.
    const std::string two_bytes = "\xC3\xA9";
    const std::vector<Case> cases = {
        { "3000 bytes go whole", std::string( 3000, 'a' ), std::string( 3000, 'a' ), taken },
        { "a character across the limit goes whole or not at all", std::string( 2999, 'a' ) + two_bytes,
          std::string( 2999, 'a' ),
          "Your feedback has been successfully submitted (truncated to 3000 bytes). Thank you!" },
        { "blanks are a message", "   ", "   ", taken },
    };
    for ( const Case &c : cases ) {
        OneShotListener listener( 200, FEEDBACK_ACCEPTED_ANSWER );
        PointAt( listener );
        EXPECT_EQ( c.line, Send( c.text ) ) << c.fault;
        EXPECT_EQ( c.sent, SentMessage( listener ) ) << c.fault;
        // After a cut, the property holds the shortened text, the same bytes that went over the
        // network.
        EXPECT_EQ( c.sent, Str( client.feedback_text ) ) << c.fault << ": the property holds what was sent";
    }
}

TEST_F( FeedbackUpload, EveryAnswerEndsAsAResultLine ) {
    struct Case {
        const char *fault;
        int status;
        std::string body;
        std::string line;
    };
    // Only one status and body pair counts as accepted. Any other status, or any change to the
    // body, even one blank or a trailing newline, gives the error line quoting both.
    const std::vector<Case> cases = {
        { "a server error with nothing to say", 500, "", "Error: HTTP status 500, \"\"" },
        { "one blank more is not the promised answer", 200, "{\"success\": true}",
          "Error: HTTP status 200, \"{\"success\": true}\"" },
        { "a refusal", 200, "{\"success\":false}", "Error: HTTP status 200, \"{\"success\":false}\"" },
        { "a line end after the answer", 200, "{\"success\":true}\n", "Error: HTTP status 200, \"{\"success\":true}\n\"" },
        { "200 and no body", 200, "", "Error: HTTP status 200, \"\"" },
        { "the right body with another status", 201, "{\"success\":true}",
          "Error: HTTP status 201, \"{\"success\":true}\"" },
        { "a long answer is shown cut", 200, std::string( 100000, 'x' ),
          "Error: HTTP status 200, \"" + std::string( 256, 'x' ) + "\"" },
    };
    for ( const Case &c : cases ) {
        OneShotListener listener( c.status, c.body );
        PointAt( listener );
        EXPECT_EQ( c.line, Send( "hello" ) ) << c.fault;
        // The message itself still reached the service in every case, whatever the answer.
        EXPECT_EQ( "hello", SentMessage( listener ) ) << c.fault;
    }
}

TEST_F( FeedbackUpload, ALongAnswerIsCutOnACharacterBoundary ) {
    // 255 letters, then three-byte characters: byte 256 falls inside one.
    std::string body = std::string( 255, 'a' );
    for ( int i = 0; i < 10; i++ ) {
        body += "\xE2\x82\xAC";
    }
    OneShotListener listener( 500, body );
    PointAt( listener );
    // The 256-byte cut would end inside the first three-byte character, so the line stops at the
    // 255 letters before it.
    EXPECT_EQ( "Error: HTTP status 500, \"" + std::string( 255, 'a' ) + "\"", Send( "hello" ) );
}

TEST_F( FeedbackUpload, AnEmptyTextNeverReachesTheNetwork ) {
    // Nobody listens there: a request would show the connection's failure.
    setenv( FEEDBACK_URL_VARIABLE, ( "http://127.0.0.1:" + std::to_string( ClosedLocalPort() ) + "/feedback" ).c_str(),
            1 );
    EXPECT_EQ( FEEDBACK_EMPTY_TEXT, Send( "" ) );
}

TEST_F( FeedbackUpload, AClosedPortIsARequestThatFailed ) {
    setenv( FEEDBACK_URL_VARIABLE, ( "http://127.0.0.1:" + std::to_string( ClosedLocalPort() ) + "/feedback" ).c_str(),
            1 );
    const std::string line = Send( "hello" );
    // The failed transfer's line starts with the fixed prefix and then carries the transfer's own
    // reason.
    EXPECT_EQ( 0u, line.find( "Error: POST request failed: " ) ) << line;
    EXPECT_GT( line.size(), strlen( "Error: POST request failed: " ) ) << "the transfer's reason follows";
}

TEST_F( FeedbackUpload, EveryOpeningSendsAgain ) {
    // Each opening gets a fresh listener, and each build must make its own request.
    for ( int opening = 0; opening < 2; opening++ ) {
        OneShotListener listener( 200, FEEDBACK_ACCEPTED_ANSWER );
        PointAt( listener );
        EXPECT_EQ( taken, Send( "twice" ) ) << "opening " << opening;
        EXPECT_EQ( "twice", SentMessage( listener ) ) << "opening " << opening;
    }
}

// Without the variable the address is the game's own service, over HTTPS.
TEST_F( FeedbackUpload, TheServiceAddressIsOurs ) {
    EXPECT_EQ( 0, strncmp( FEEDBACK_URL, "https://", 8 ) );
    const std::string url = FEEDBACK_URL;
    // rfind must find "/feedback" at exactly the address's length minus the suffix, that is, as
    // the address's ending.
    EXPECT_EQ( url.size() - strlen( "/feedback" ), url.rfind( "/feedback" ) );
}

}  // namespace
