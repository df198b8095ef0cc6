// The server's messages at the client: the connection states, refusals of
// what does not fit, the chunk window and the mesh builder's intake, the
// position reset, the entity and sound lists and the heads-up display's
// notices. Messages are built byte by byte as the server writes them and go
// straight into ClientInterpretMessage; what the client sends back is read on
// a server-role end (ScriptedServer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "c_audio_session.h"
#include "test_audio_support.h"
#include "c_client_world.h"
#include "c_console.h"
#include "c_gal.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_shown_control.h"
#include "c_stable_renderer.h"
#include "c_ui_state.h"
#include "c_vm_client.h"
#include "cs_menu_definition.h"
#include "cs_mutex_array.h"
#include "test_client_support.h"
#include "test_support.h"

namespace {

using namespace server_bytes;

// Each refused or malformed message adds this line to the console once, so tests measure refusals
// by counting it.
const char *const kError = "Error while interpreting server message";

// Each test starts with the core and a game client running and a scripted server joined to the
// client's connection; TearDown takes them down in reverse order.
class ClientMessagesTest : public ::testing::Test {
  protected:
    // The server joins only after GameClientUp, because it takes the address of the client's
    // connection. buffer_size_ is read here, after any derived fixture's constructor has set it.
    void SetUp() override {
        TestCoreUp();
        app.debug = 0;
        ASSERT_NO_FATAL_FAILURE( GameClientUp( buffer_size_ ) );
        server_.Join( &client.connection );
    }
    // The server leaves before the client goes down, because the connection it joined belongs to
    // the client. The sound log and manual mixing are undone only if SoundsUp opened them.
    void TearDown() override {
        server_.Leave();
        GameClientDown();
        if ( sound_log_ != nullptr ) {
            fclose( sound_log_ );
            SysAudioSetManualMixing( false );
        }
    }
    // The audio session on a hand-stepped device, with mono sounds of these
    // ids and lengths in frames, its first buffer played out.
    void SoundsUp( const std::vector<std::pair<int32_t, int32_t>> &sounds ) {
        // The log file and the wave files share one temporary folder. The log receives the audio
        // layer's own messages, which SoundLog reads back.
        const std::string folder = TestTempDir();
        sound_log_path_ = folder + "/client.log";
        sound_log_ = fopen( sound_log_path_.c_str(), "wb" );
        ASSERT_NE( nullptr, sound_log_ );
        ASSERT_NO_FATAL_FAILURE( audio_test::AudioUp( sound_log_ ) );
        // Each pair becomes a file named s<id>.wav, which is loaded under that id so that server
        // messages can name it by resource number.
        for ( const auto &[ id, frames ] : sounds ) {
            const std::string path =
                audio_test::WriteWave( folder, "s" + std::to_string( id ) + ".wav", audio_test::MonoWave( frames ) );
            ASSERT_NO_FATAL_FAILURE( audio_test::AudioLoad( path, id ) );
        }
        audio_test::PlayOutFirstBuffer();
    }
    // The flush makes everything written through the FILE visible to the plain file read that
    // follows.
    std::string SoundLog() {
        fflush( sound_log_ );
        return TestReadFile( sound_log_path_ );
    }
    FILE *sound_log_ = nullptr;
    std::string sound_log_path_;

    // This skips the connection layer, so the interpreter sees exactly the bytes that were built.
    // The last test covers the path through the message layer.
    int32_t Feed( const Bytes &m ) { return ClientInterpretMessage( m.b.data(), m.size() ); }
    // Fed, then whether it was refused whole.
    bool Refused( const Bytes &m ) {
        const int32_t before = client_refused_messages;
        EXPECT_EQ( SUCCESS, Feed( m ) );
        return client_refused_messages == before + 1;
    }
    // Received messages are forgotten after they are read, so each call returns only what the
    // client sent since the previous call.
    std::vector<std::vector<uint8_t>> Sent() {
        server_.Pump( 3 );
        std::vector<std::vector<uint8_t>> sent;
        for ( const ReceivedMessage &message : server_.Received() ) sent.push_back( message.bytes );
        server_.Forget();
        return sent;
    }
    // The search restarts one character after each match, so overlapping matches count: "aa" in
    // "aaa" counts 2.
    static size_t Count( const std::string &text, const std::string &what ) {
        size_t n = 0;
        for ( size_t at = text.find( what ); at != std::string::npos; at = text.find( what, at + 1 ) ) n++;
        return n;
    }
    // A game joined at centre (0, 0, 0) with every offset 0, then playing.
    void Join( int32_t state = CLIENT_STATE_PLAYING ) {
        const int32_t centre[ 3 ] = { 0, 0, 0 };
        const int32_t offsets[ 6 ][ 3 ] = {};
        client.state = CLIENT_STATE_PREJOINING;
        ASSERT_EQ( SUCCESS, Feed( PositionReset( centre, offsets ) ) );
        ASSERT_EQ( CLIENT_STATE_JOINING, client.state );
        client.state = state;
        Sent();
    }
    const MArray &Volatile( int32_t slot ) { return MonsterListEntry( slot )->list_volatile; }
    const MArray &Stable( int32_t slot ) { return MonsterListEntry( slot )->list_stable; }
    MArray &Sounds( int32_t slot ) { return MonsterListEntry( slot )->list_sounds; }
    // The slot that the receiver's grid gives to chunk (x, y, z) at level 0.
    static int32_t Slot( int32_t x, int32_t y, int32_t z ) { return ClientWorldReceiverSlot( &client_world, x, y, z, 0 ); }

    // The size of the message buffer given to GameClientUp. ClientSmallBufferTest shrinks it in
    // its constructor.
    int32_t buffer_size_ = MESSAGE_BUFFER_SIZE;
    ScriptedServer server_;
};

// --- States ----------------------------------------------------------------------

TEST_F( ClientMessagesTest, ConnectionStatesFollowTheServer ) {
    // ACCEPT_CONNECTION is taken only while connecting. It leads to CONNECTED, one console line
    // and the main menu.
    client.state = CLIENT_STATE_CONNECTING;
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_ACCEPT_CONNECTION ) ) );
    EXPECT_EQ( CLIENT_STATE_CONNECTED, client.state );
    EXPECT_EQ( 1u, Count( ConsoleText(), "connected.\n" ) );
    EXPECT_EQ( MENU_ID_MAIN, client.ui_state.menu_id );

    struct Row {
        int32_t state;
        bool refused;
    };
    // A stop: in a game, and also after a death (connected); not before.
    const Row stops[] = { { CLIENT_STATE_JOINING, false },      { CLIENT_STATE_RENDERING, false },
                          { CLIENT_STATE_CONNECTED, false },    { CLIENT_STATE_PAUSED, false },
                          { CLIENT_STATE_DISCONNECTED, true },  { CLIENT_STATE_CONNECTING, true } };
    // Each row first clears the menu, so an accepted stop can be seen by the main menu it opens.
    for ( const Row &row : stops ) {
        client.state = row.state;
        client.ui_state.menu_id = MENU_ID_NONE;
        const size_t before = Count( ConsoleText(), "Game stopped.\n" );
        EXPECT_EQ( row.refused, Refused( Message( SERVER_MESSAGE_STOP ) ) ) << row.state;
        EXPECT_EQ( row.refused ? row.state : CLIENT_STATE_CONNECTED, client.state ) << row.state;
        EXPECT_EQ( before + ( row.refused ? 0 : 1 ), Count( ConsoleText(), "Game stopped.\n" ) ) << row.state;
        EXPECT_EQ( row.refused ? MENU_ID_NONE : MENU_ID_MAIN, client.ui_state.menu_id ) << row.state;
    }

    // Messages that do not fit the state are refused; the state stays.
    const Row starts[] = { { CLIENT_STATE_JOINING, true }, { CLIENT_STATE_PLAYING, true },
                           { CLIENT_STATE_READY, false },  { CLIENT_STATE_PAUSED, false } };
    // START is accepted from READY and PAUSED only, and both lead to PLAYING.
    for ( const Row &row : starts ) {
        client.state = row.state;
        EXPECT_EQ( row.refused, Refused( Message( SERVER_MESSAGE_START ) ) ) << row.state;
        EXPECT_EQ( row.refused ? row.state : CLIENT_STATE_PLAYING, client.state ) << row.state;
    }
    // A pause is accepted while playing. A second one is refused because the client is already
    // paused.
    client.state = CLIENT_STATE_PLAYING;
    EXPECT_FALSE( Refused( Message( SERVER_MESSAGE_PAUSE ) ) );
    EXPECT_EQ( CLIENT_STATE_PAUSED, client.state );
    EXPECT_TRUE( Refused( Message( SERVER_MESSAGE_PAUSE ) ) );
    client.state = CLIENT_STATE_CONNECTED;
    EXPECT_TRUE( Refused( Message( SERVER_MESSAGE_ACCEPT_CONNECTION ) ) );
    EXPECT_EQ( CLIENT_STATE_CONNECTED, client.state );

    // Types the client has no step for, and a message too short for its type.
    for ( int32_t type : { 6, 14, 20, -1, 1000 } ) {
        EXPECT_TRUE( Refused( Message( type ) ) ) << type;
    }
    // Three bytes are too few for the four-byte type field, so the message is refused and the
    // state stays.
    const uint8_t three[ 3 ] = { 9, 0, 0 };
    const int32_t before = client_refused_messages;
    EXPECT_EQ( SUCCESS, ClientInterpretMessage( three, 3 ) );
    EXPECT_EQ( before + 1, client_refused_messages );
    EXPECT_EQ( CLIENT_STATE_CONNECTED, client.state );
    // 12 = 2 refused stops + 2 refused starts + 1 pause + 1 accept + 5 unknown types + 1 short
    // message. Each refusal wrote one console line.
    EXPECT_EQ( 12u, Count( ConsoleText(), kError ) );
}

TEST_F( ClientMessagesTest, TimeOnlyInAGameAndEscapeControl ) {
    struct Row {
        int32_t state;
        bool applied;
    };
    // The time is applied only in PAUSED and PLAYING. In READY and JOINING it is refused and
    // nothing changes.
    const Row rows[] = { { CLIENT_STATE_READY, false }, { CLIENT_STATE_PAUSED, true }, { CLIENT_STATE_JOINING, false },
                         { CLIENT_STATE_PLAYING, true } };
    for ( const Row &row : rows ) {
        client.state = row.state;
        // All three values are zeroed before each row, so a row that does not apply the time shows
        // zeros.
        client_world.time_of_day = 0.0f;
        client.sleep_state = 0;
        client.daytime = 0.0f;
        // The payload is a float time of day followed by a 32-bit sleep state.
        ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_TIME_SENSOR ).F32( 0.25f ).I32( 2 ) ) );
        EXPECT_EQ( row.applied ? 0.25f : 0.0f, client_world.time_of_day ) << row.state;
        EXPECT_EQ( row.applied ? 2 : 0, client.sleep_state ) << row.state;
        // The scripts' "daytime", from which the day cycle also colours the sky.
        void *address = nullptr;
        int32_t type = -1;
        // The VM reports the variable's address and type. The type is checked first, so the
        // address is read as a float only when it really is one.
        VmPropertyGetPointerClient( nullptr, MSTRING_LITERAL( "daytime" ), &address, &type );
        ASSERT_EQ( MTYPE_FLOAT, type );
        EXPECT_EQ( row.applied ? 0.25f : 0.0f, *(const float *)address ) << row.state;
    }
    client.state = CLIENT_STATE_PLAYING;
    // Without the sleep state the message is too short and is refused whole. The time stays 0.25
    // from the last row.
    EXPECT_TRUE( Refused( Message( SERVER_MESSAGE_TIME_SENSOR ).F32( 0.5f ) ) );
    EXPECT_EQ( 0.25f, client_world.time_of_day );

    // These messages carry no payload. The flag rises on START and falls on END.
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_ESCAPE_CONTROL_START ) ) );
    EXPECT_EQ( 1, client.escape_control );
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_ESCAPE_CONTROL_END ) ) );
    EXPECT_EQ( 0, client.escape_control );
}

TEST_F( ClientMessagesTest, ServerErrorAndRemovalChecks ) {
    client.state = CLIENT_STATE_CONNECTED;
    // A server error is printed with its code and is not counted as an interpretation error.
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_ERROR ).I32( 3 ) ) );
    EXPECT_EQ( 1u, Count( ConsoleText(), "Server reported error 3.\n" ) );
    EXPECT_EQ( 0u, Count( ConsoleText(), kError ) );

    // The console is saved here so that the final check can require that exactly two error lines
    // were added.
    const std::string before = ConsoleText();
    // A trailing extra integer makes both messages malformed. The removal below is not applied:
    // the state stays PLAYING and no menu opens.
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_ERROR ).I32( 3 ).I32( 0 ) ) );
    client.state = CLIENT_STATE_PLAYING;
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY ).I32( 1 ).I32( 0 ) ) );
    EXPECT_EQ( CLIENT_STATE_PLAYING, client.state );
    EXPECT_EQ( MENU_ID_NONE, client.ui_state.menu_id );
    EXPECT_EQ( before + std::string( kError ) + "\n" + kError + "\n", ConsoleText() );
}

TEST_F( ClientMessagesTest, RemovalOfThePlayersEntityEmptiesEverything ) {
    Join();
    const int32_t slot = Slot( 1, 0, 0 );
    EntitiesMessage e;
    // The fifth argument places the first record in the volatile list and the second in the stable
    // list, as the entity test shows.
    e.visible = { Entity( 1, 0, 0, 5, 0, 1.0f, 2.0f, 3.0f ), Entity( 1, 0, 0, 6, 1, 1.0f, 2.0f, 3.0f ) };
    ASSERT_EQ( SUCCESS, Feed( e.Build() ) );
    ASSERT_EQ( 2, client_entities.entity_count );
    ASSERT_NO_FATAL_FAILURE( SoundsUp( { { 4, 1000 } } ) );
    sound_tracker tracker = {};
    int32_t id = -1;
    bool started = false;
    ASSERT_EQ( SUCCESS, AudioSessionPlaySound( 4, true, 0, 0, 0, &id, true, &started ) );
    // The tracker owns the playing buffer, so emptying the slot's sound list has to stop that
    // sound.
    tracker.buffer_descriptor_id = id;
    ASSERT_EQ( SUCCESS, MArrayAppend( &Sounds( slot ), &tracker ) );
    // One chunk record waits in the message buffer, so that the removal can be seen purging it.
    ASSERT_EQ( SUCCESS, Feed( Chunk( 0, 0, 0, 0, 9 ) ) );
    ASSERT_GT( message_buffer.used, 0 );

    // Removal for death returns the client to CONNECTED with the death menu. It clears the
    // movement input, every entity count and every slot's lists.
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY ).I32( REMOVE_ON_DEATH ) ) );
    EXPECT_EQ( CLIENT_STATE_CONNECTED, client.state );
    EXPECT_EQ( MENU_ID_DEATH, client.ui_state.menu_id );
    EXPECT_EQ( 0u, client.realtime_input.movement_flags );
    EXPECT_EQ( 0, client_entities.entity_count );
    EXPECT_EQ( 0, client_entities.stable_entity_count );
    // Every slot's three lists are checked, not only the one that held entities, so nothing
    // survives anywhere in the window.
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) {
        ASSERT_EQ( 0, Volatile( s ).nb_elements + Stable( s ).nb_elements + Sounds( s ).nb_elements ) << s;
    }
    EXPECT_EQ( 0, AudioSessionBufferCount() ) << "the slot's playing sound stopped";
    EXPECT_EQ( 0, message_buffer.used ) << "pending chunk records never reach the mesh builder";
}

// --- Menus -------------------------------------------------------------------------

Bytes ServerMenu( const char *on_open ) {
    // A null on_open leaves the definition as created, an empty tree that closes the server menu.
    // Otherwise a 600 by 400 menu is started and its on-open command is set. The serialized
    // definition follows the four-byte type.
    menu_definition_t menu;
    menu_definition_tInit( &menu );
    menu_definition_tCreate( &menu );
    if ( on_open != nullptr ) {
        EXPECT_EQ( SUCCESS, SimpleMenuStart( &menu, 600, 400 ) );
        MStringCopyChars( &menu.on_open_command, on_open );
    }
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    EXPECT_EQ( SUCCESS, menu_definition_tSerialize( &menu, &bytes ) );
    Bytes m = Message( SERVER_MESSAGE_SERVER_MENU );
    m.b.insert( m.b.end(), (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements );
    MArrayDestroy( &bytes );
    menu_definition_tDestroy( &menu );
    return m;
}

TEST_F( ClientMessagesTest, ServerMenusOverPausingMenusAndTheirCommands ) {
    Join( CLIENT_STATE_PLAYING );
    // The pause menu is open and paused the game (the server answered).
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_PAUSE ) ) );
    ASSERT_EQ( CLIENT_STATE_PAUSED, client.state );
    Sent();
    // The server menu replaces the pausing menu. The pausing flag drops and the mode gains the
    // server-menu bit.
    ASSERT_EQ( SUCCESS, Feed( ServerMenu( "" ) ) );
    EXPECT_EQ( MENU_ID_SERVER, client.ui_state.menu_id );
    EXPECT_EQ( 0, client.ui_state.pausing_menu_open );
    EXPECT_TRUE( client.ui_state.mode & UI_MODE_IN_SERVER_MENU );
    std::vector<std::vector<uint8_t>> sent = Sent();
    ASSERT_EQ( 1u, sent.size() ) << "the pausing menu resumed the game as it closed";
    // Each sent message is a four-byte type followed by NUL-terminated command text. Opening and
    // closing the pausing menu both send "$pause".
    EXPECT_EQ( std::string( "$pause" ), std::string( (const char *)sent[ 0 ].data() + 4 ) );

    // A client command on opening: only the number adjustment.
    MArrayEmpty( &client.command_queue );
    ASSERT_EQ( SUCCESS, Feed( ServerMenu( "!run_script( \"x\" )" ) ) );
    EXPECT_EQ( 0, client.command_queue.nb_elements );
    EXPECT_EQ( 1u, Count( ConsoleText(), "A server menu asked for a client command; refused.\n" ) );
    // Only this exact command name is queued. The next line shows that extra characters after it
    // are refused.
    ASSERT_EQ( SUCCESS, Feed( ServerMenu( "!menu_adjust_number( 3, 1 )" ) ) );
    EXPECT_EQ( 1, client.command_queue.nb_elements );
    ASSERT_EQ( SUCCESS, Feed( ServerMenu( "!menu_adjust_numberx" ) ) );
    EXPECT_EQ( 1, client.command_queue.nb_elements );

    // An empty tree closes the menu; a malformed one changes nothing.
    ASSERT_EQ( SUCCESS, Feed( ServerMenu( nullptr ) ) );
    EXPECT_EQ( MENU_ID_NONE, client.ui_state.menu_id );
    Bytes cut = ServerMenu( "" );
    cut.b.resize( cut.b.size() - 3 );
    const size_t errors = Count( ConsoleText(), kError );
    ASSERT_EQ( SUCCESS, Feed( cut ) );
    EXPECT_EQ( errors + 1, Count( ConsoleText(), kError ) );
    EXPECT_EQ( MENU_ID_NONE, client.ui_state.menu_id );
    // Outside a connection the server menu is refused before it is parsed.
    client.state = CLIENT_STATE_CONNECTING;
    EXPECT_TRUE( Refused( ServerMenu( "" ) ) );
}

// The heads-up display: its root placed at (0, 0) and sized to the used
// area's width by 1080, shown without touching the open menu or the mode;
// trees that break that shape come from the other end all the same and are
// refused with the console's line, the display shown before kept.
TEST_F( ClientMessagesTest, HeadsUpDisplaySpansTheUsedAreaAndOddTreesAreRefused ) {
    client.state = CLIENT_STATE_CONNECTED;
    // The used area is 1728 wide, so the root must come out 1728 by 1080 whatever the server's own
    // layout says.
    client.screen_ref.width_ref = 1728;
    // The main menu is open so that the check can show the display touches neither the menu nor
    // the mode.
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
    const int32_t mode = client.ui_state.mode;
    // label_width is the width of both labels, so a later shown(0) tells which message's tree is
    // displayed.
    auto hud = []( int32_t label_width ) {
        menu_definition_t menu;
        menu_definition_tInit( &menu );
        menu_definition_tCreate( &menu );
        // As the server lays it out: left and bottom alignment, a control
        // at the origin, so that the block of controls stays in place.
        EXPECT_EQ( SUCCESS, MenuDefinitionStackStart( &menu, CONTROL_STACK_HORIZONTAL, -1, -1, 0 ) );
        control_definition_t *root = MenuDefinitionFindAndValidateCurrentContainer( &menu, nullptr );
        root->horizontal_alignment = 0;
        root->vertical_alignment = 1;
        control_definition_t label;
        control_definition_tInit( &label );
        EXPECT_EQ( SUCCESS, control_definition_tCreate( &label ) );
        const float white[ 3 ] = { 1, 1, 1 };
        // The first label goes at (120, 84) and becomes child 0. The second sits at the origin.
        for ( const int16_t place : { (int16_t)84, (int16_t)0 } ) {
            label.x_ref = place == 0 ? 0 : 120;
            label.y_ref = place;
            bool added = false;
            EXPECT_EQ( SUCCESS, MenuDefinitionAddItem( &menu, &label, CONTROL_LABEL, -1, (int16_t)label_width, 40, 0, 0,
                                                       white, &added, false ) );
        }
        control_definition_tDestroy( &label );
        MArray bytes;
        MArrayCreate( &bytes, 1, nullptr );
        EXPECT_EQ( SUCCESS, menu_definition_tSerialize( &menu, &bytes ) );
        Bytes m = Message( SERVER_MESSAGE_UI_DATA );
        m.b.insert( m.b.end(), (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements );
        MArrayDestroy( &bytes );
        menu_definition_tDestroy( &menu );
        return m;
    };
    // A child of -1 gives the root. Any other value gives that child of the root. A null result
    // means no display has been shown.
    auto shown = []( int32_t child ) -> const control_definition_t * {
        const MTree *tree = &client.ui_state.hud_menu.tree;
        if ( tree->root == nullptr ) {
            return nullptr;
        }
        const void *data = child < 0 ? MTreeNodeGetData( tree->root ) : MTreeNodeGetDataForChildNode( tree, tree->root, child );
        return &( (const shown_control_t *)data )->definition;
    };
    EXPECT_FALSE( Refused( hud( 1728 ) ) );
    ASSERT_NE( nullptr, shown( -1 ) );
    EXPECT_EQ( 0, shown( -1 )->x_ref );
    EXPECT_EQ( 0, shown( -1 )->y_ref );
    EXPECT_EQ( 1728, shown( -1 )->width_ref );
    EXPECT_EQ( 1080, shown( -1 )->height_ref );
    EXPECT_EQ( 120, shown( 0 )->x_ref ) << "the server's place kept";
    EXPECT_EQ( 84, shown( 0 )->y_ref );
    // The display is no standard menu, so its standard_id stays -1.
    EXPECT_EQ( -1, client.ui_state.hud_menu.standard_id );
    EXPECT_EQ( MENU_ID_MAIN, client.ui_state.menu_id ) << "the open menu stays";
    EXPECT_EQ( mode, client.ui_state.mode );

    // Message offsets: 4 node size, 8 has root, 12 root is current, 16 its
    // child count, 20 its kind.
    Bytes rootless = Message( SERVER_MESSAGE_UI_DATA );
    // The has-root field is 0, and the fields after it follow as if a root were present. The tree
    // is still rejected as malformed.
    rootless.I32( (int32_t)sizeof( control_definition_t ) ).I32( 0 ).U8( 0 ).I32( 1000 ).I32( 0 ).I32( 0 );
    // A root that is no stack never passes the reader (the current node,
    // the root then, must be a stack): refused as malformed.
    Bytes label_root = hud( 900 );
    // The root's kind is overwritten in place as a little-endian 32-bit value, leaving the rest of
    // a valid tree.
    MArrayUint8StoreLE( label_root.b.data() + 20, CONTROL_LABEL, 4 );
    const struct {
        const char *name;
        Bytes message;
    } refused[] = { { "no root", rootless }, { "a label as root", label_root } };
    // Each bad tree adds one error line. Child 0 still has width 1728, from hud(1728), not 900, so
    // the earlier display is the one shown.
    for ( const auto &row : refused ) {
        const size_t errors = Count( ConsoleText(), kError );
        EXPECT_EQ( SUCCESS, Feed( row.message ) ) << row.name;
        EXPECT_EQ( errors + 1, Count( ConsoleText(), kError ) ) << row.name;
        ASSERT_NE( nullptr, shown( 0 ) ) << row.name;
        EXPECT_EQ( 1728, shown( 0 )->width_ref ) << row.name << ": the display shown before stays";
    }
    client.state = CLIENT_STATE_CONNECTING;
    // Before the connection the display message is refused, not parsed.
    EXPECT_TRUE( Refused( hud( 900 ) ) ) << "before the connection";
}

// The server's menu arrives while the pause menu holds the game paused. With
// its pause flag, or a menu that pauses by itself, the new menu takes the
// pause menu's place and nothing reaches the server: a resume sent between
// the two would let the world run until the pause came back. Without the
// flag the pausing menu's close resumes the game, once.
TEST_F( ClientMessagesTest, AMenuThatKeepsThePauseTakesThePauseMenusPlaceWithoutAResume ) {
    Join( CLIENT_STATE_PLAYING );
    struct Row {
        const char *what;
        int32_t menu;
        int32_t pause;
        int32_t pausing_menu_open;
        std::vector<std::string> sent;
        int32_t state;
    };
    const Row rows[] = {
        { "the model editor's menu, paused by the server", MENU_ID_MODEL_EDITOR, 1, 0, {}, CLIENT_STATE_PAUSED },
        { "the death screen, paused by the server", MENU_ID_DEATH, 1, 0, {}, CLIENT_STATE_PAUSED },
        { "the options, pausing by themselves", MENU_ID_OPTIONS, 0, 1, {}, CLIENT_STATE_PAUSED },
        { "the model editor's menu, not paused", MENU_ID_MODEL_EDITOR, 0, 0, { "$pause" }, CLIENT_STATE_PAUSED },
    };
    // The command text of each message sent since the last call, with the four-byte type skipped.
    auto commands = [ this ] {
        std::vector<std::string> texts;
        for ( const std::vector<uint8_t> &bytes : Sent() ) {
            texts.emplace_back( (const char *)bytes.data() + 4 );
        }
        return texts;
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.what );
        // Playing, then the pause menu opens and the server's pause answers it.
        UiPauseForget();
        client.ui_state.pausing_menu_open = 0;
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
        client.state = CLIENT_STATE_PLAYING;
        ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
        ASSERT_EQ( std::vector<std::string>{ "$pause" }, commands() );
        ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_PAUSE ) ) );
        ASSERT_EQ( CLIENT_STATE_PAUSED, client.state );

        // The client menu message carries a menu id and a pause flag.
        ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_CLIENT_MENU ).I32( row.menu ).I32( row.pause ) ) );
        EXPECT_EQ( row.menu, client.ui_state.menu_id );
        EXPECT_EQ( row.pausing_menu_open, client.ui_state.pausing_menu_open );
        // An empty row.sent means the new menu took over the pause in silence. The last row sends
        // the pausing menu's close command, and the state stays PAUSED until the server answers.
        EXPECT_EQ( row.sent, commands() );
        EXPECT_EQ( row.state, client.state ) << "no answer has come yet";
        // The menu that kept the pause sends the one command when it closes. The server's START
        // then brings back PLAYING.
        if ( row.sent.empty() ) {
            // Its own close resumes the game, once.
            ASSERT_EQ( SUCCESS, QuitMenuActual() );
            EXPECT_EQ( std::vector<std::string>{ "$pause" }, commands() );
            ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_START ) ) );
            EXPECT_EQ( CLIENT_STATE_PLAYING, client.state );
        }
    }
}

TEST_F( ClientMessagesTest, HelpMenuOpensOnceAndSavesThatItWasSeen ) {
    const std::string folder = TestTempDir();
    MString folder_text;
    MStringInit( &folder_text );
    MStringCopyChars( &folder_text, folder.c_str() );
    // The configuration lives in the temporary folder, so the help flag is saved to
    // client_config.json there.
    ASSERT_EQ( SUCCESS, ClientCreateConfiguration( &client, &folder_text ) );
    MStringDestroy( &folder_text );
    Join( CLIENT_STATE_PLAYING );
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_CLIENT_MENU ).I32( MENU_ID_HELP ).I32( 1 ) ) );
    EXPECT_EQ( MENU_ID_HELP, client.ui_state.menu_id );
    EXPECT_EQ( 1, client.configuration_values.tutorial_001_controls_seen );
    std::ifstream file( folder + "/client_config.json" );
    std::stringstream saved;
    saved << file.rdbuf();
    // The file must hold the flag as a JSON true, proving it was written to disk and not only set
    // in memory.
    EXPECT_NE( std::string::npos, saved.str().find( "\"tutorial_001_controls_seen\" : true" ) ) << saved.str();
    // From a game without a pausing menu, the help menu with its pause flag sends one command.
    std::vector<std::vector<uint8_t>> sent = Sent();
    ASSERT_EQ( 1u, sent.size() );
    EXPECT_EQ( std::string( "$pause" ), std::string( (const char *)sent[ 0 ].data() + 4 ) );
    // Seen: nothing, even with the pause flag.
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
    Sent();
    // Once the help has been seen, the same message opens nothing and sends nothing.
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_CLIENT_MENU ).I32( MENU_ID_HELP ).I32( 1 ) ) );
    EXPECT_EQ( MENU_ID_NONE, client.ui_state.menu_id );
    EXPECT_TRUE( Sent().empty() );
    // Other menus open each time; ids outside 1 to 9 and other sizes are refused.
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_CLIENT_MENU ).I32( MENU_ID_DEATH ).I32( 0 ) ) );
    EXPECT_EQ( MENU_ID_DEATH, client.ui_state.menu_id );
    // Ids 10 and 0 fall outside 1 to 9, and a message without the pause flag is too short. All
    // three are refused, and the death menu stays.
    EXPECT_TRUE( Refused( Message( SERVER_MESSAGE_CLIENT_MENU ).I32( 10 ).I32( 0 ) ) );
    EXPECT_TRUE( Refused( Message( SERVER_MESSAGE_CLIENT_MENU ).I32( 0 ).I32( 0 ) ) );
    EXPECT_TRUE( Refused( Message( SERVER_MESSAGE_CLIENT_MENU ).I32( 3 ) ) );
    EXPECT_EQ( MENU_ID_DEATH, client.ui_state.menu_id );
}

// --- Window ------------------------------------------------------------------------

TEST_F( ClientMessagesTest, PositionResetCreatesTheWindowOnceAndJoins ) {
    const int32_t centre[ 3 ] = { 2, -3, 5 };
    const int32_t offsets[ 6 ][ 3 ] = { { 0, -1, -1 }, { 0, -3, -1 }, { 0, -3, -5 }, { 0, -3, -5 }, { 0, -3, -5 }, { 0, -3, -5 } };
    client.state = CLIENT_STATE_CONNECTED;
    // While CONNECTED the reset is refused and no window is created. The refusals that follow in
    // PREJOINING create none either.
    EXPECT_TRUE( Refused( PositionReset( centre, offsets ) ) );
    EXPECT_FALSE( ClientWorldExists( &client_world ) );
    client.state = CLIENT_STATE_PREJOINING;
    Bytes short_reset = PositionReset( centre, offsets );
    short_reset.b.pop_back();
    EXPECT_TRUE( Refused( short_reset ) );
    // Entries past the 16 bits that chunk ids travel in.
    const int32_t far_centre[ 3 ] = { 2, 32768, 5 };
    EXPECT_TRUE( Refused( PositionReset( far_centre, offsets ) ) ) << "a centre of 32768";
    int32_t far_offsets[ 6 ][ 3 ];
    memcpy( far_offsets, offsets, sizeof( far_offsets ) );
    far_offsets[ 5 ][ 0 ] = -32769;
    EXPECT_TRUE( Refused( PositionReset( centre, far_offsets ) ) ) << "a level offset of -32769";
    EXPECT_TRUE( Refused( PositionReset( centre, offsets, 0, 1 ) ) ) << "a visible radius of 0";
    EXPECT_FALSE( ClientWorldExists( &client_world ) );
    ASSERT_EQ( SUCCESS, Feed( PositionReset( centre, offsets ) ) );
    EXPECT_EQ( CLIENT_STATE_JOINING, client.state );
    // 729 = 9^3 positions per level, where 9 = 2 × 4 + 1 for radius 3 plus hysteresis. 5103 = 7
    // levels × 729. Each slot has two tocs, so 10206. 2401 = 7 × 7^3 chunks to fetch inside radius
    // 3.
    EXPECT_EQ( 729, client_world.level_slot_count );
    EXPECT_EQ( 5103, client_world.slot_count );
    EXPECT_EQ( 10206, client_chunk_tocs.nb_elements );
    EXPECT_EQ( 5103, client_entities.entries.nb_elements );
    EXPECT_EQ( 2401, client_world.joining_chunk_count );
    EXPECT_EQ( CHUNK_STATUS_NO_DATA, ClientWorldStatusGet( &client_world, 5102 ) );
    EXPECT_EQ( 1, ClientWorldChunkBlocks( &client_world, 4000 )[ 4095 ] );
    // The centre arrays are indexed by axis, then level: [1][0] is level 0's y (the centre's -3)
    // and [2][3] is level 3's z.
    EXPECT_EQ( -3, client_world.worker_centre.c[ 1 ][ 0 ] );
    EXPECT_EQ( -5, client_world.receiver_centre.c[ 2 ][ 3 ] );
    // Level 0 spans the centre +- 3; level 1 at x: a = floor((2 - 0) / 2) * 2 = 2.
    EXPECT_EQ( -1, client_world.bounds[ 0 ].min[ 0 ] );
    EXPECT_EQ( 5, client_world.bounds[ 0 ].max[ 0 ] );
    EXPECT_EQ( 2 - 6, client_world.bounds[ 1 ].min[ 0 ] );
    EXPECT_EQ( 2 + 8 - 1, client_world.bounds[ 1 ].max[ 0 ] );
    std::vector<std::vector<uint8_t>> sent = Sent();
    ASSERT_EQ( 1u, sent.size() );
    // The client answers the reset with a bare four-byte message of type 3.
    EXPECT_EQ( ( std::vector<uint8_t>{ 3, 0, 0, 0 } ), sent[ 0 ] );
    EXPECT_NE( std::string::npos, ConsoleText().find( "loaded.\nJoining... " ) );

    // A second game keeps the slots; other sizes are refused.
    const void *chunks = client_world.chunks.elements;
    client.state = CLIENT_STATE_PREJOINING;
    EXPECT_TRUE( Refused( PositionReset( centre, offsets, 2, 1 ) ) );
    EXPECT_TRUE( Refused( PositionReset( centre, offsets, 3, 0 ) ) );
    EXPECT_TRUE( Refused( PositionReset( centre, offsets, 3, 100000 ) ) );
    EXPECT_EQ( CLIENT_STATE_PREJOINING, client.state );
    // Chunks of the game before still waiting are dropped, not counted.
    client.state = CLIENT_STATE_JOINING;
    ASSERT_EQ( SUCCESS, Feed( Chunk( 0, 0, 0, 0, 5 ) ) );
    ASSERT_GT( message_buffer.used, 0 );
    client.state = CLIENT_STATE_PREJOINING;
    const int32_t zero[ 3 ] = { 0, 0, 0 };
    ASSERT_EQ( SUCCESS, Feed( PositionReset( zero, offsets ) ) );
    EXPECT_EQ( 0, message_buffer.used );
    // After the purge, the update pass finds no joined chunks. The storage is the same and the
    // window is centred at 0.
    ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() );
    EXPECT_EQ( 0, message_buffer.joined_chunks );
    EXPECT_EQ( chunks, client_world.chunks.elements );
    EXPECT_EQ( 0, client_world.receiver_centre.c[ 0 ][ 0 ] );
    EXPECT_EQ( 1u, Sent().size() );
}

TEST_F( ClientMessagesTest, WindowLookupsAndLevelCentres ) {
    Join();
    window_centre_t centre = {};
    centre.c[ 0 ][ 0 ] = -1;
    centre.c[ 0 ][ 1 ] = 0;
    // The expected values show the level centre rounding down: with -1 at level 0 it is -1 at
    // level 1, not 0.
    EXPECT_EQ( -1, ClientWorldLevelCentre( &centre, 0, 1 ) ) << "floor, not truncation";
    centre.c[ 0 ][ 0 ] = -5;
    centre.c[ 0 ][ 2 ] = -1;
    EXPECT_EQ( -1, ClientWorldLevelCentre( &centre, 0, 2 ) );
    centre.c[ 0 ][ 3 ] = 3;
    EXPECT_EQ( -1, ClientWorldLevelCentre( &centre, 0, 3 ) );

    // Radius + hysteresis (4) inside, one more outside, on each axis and level.
    struct Row {
        int32_t x, y, z, level, index;
    };
    // index = (x + 4) + 9 × ((y + 4) + 9 × (z + 4)): (0, 0, 0) gives 364 and (4, 4, 4) gives 728.
    // A coordinate of 5, or a level outside 0 to 6, gives -1.
    const Row rows[] = { { 0, 0, 0, 0, 4 + 9 * ( 4 + 9 * 4 ) }, { -4, -4, -4, 0, 0 }, { 4, 4, 4, 0, 728 },
                         { 5, 0, 0, 0, -1 },  { 0, -5, 0, 3, -1 }, { 4, 0, 0, 6, 8 + 9 * ( 4 + 9 * 4 ) },
                         { 0, 0, 0, 7, -1 },  { 0, 0, 0, -1, -1 } };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.index, ClientWorldUcidToIndex( &client_world, row.x, row.y, row.z, row.level,
                                                      &client_world.receiver_centre ) )
            << row.x << " " << row.y << " " << row.z << " level " << row.level;
    }
    // A receiver slot is level × 729 plus the index: 6 × 729 + 368.
    EXPECT_EQ( 6 * 729 + 8 + 9 * ( 4 + 9 * 4 ), ClientWorldReceiverSlot( &client_world, 4, 0, 0, 6 ) );
}

TEST_F( ClientMessagesTest, ShiftRollsOnlyTheLevelsThatMove ) {
    Join();
    const int32_t n = 729;
    // 364 is the index of position (4, 4, 4), the centre of the 9-wide grid.
    const int32_t at_centre = 4 + 9 * ( 4 + 9 * 4 );
    // +1 in x from 0: level 0 moves, level 1 (centre floor(1 / 2) = 0) does not.
    ClientWorldShiftWindow( &client_world, 1, 0, 0, true );
    EXPECT_EQ( 1, client_world.receiver_centre.c[ 0 ][ 0 ] );
    EXPECT_EQ( at_centre + 1, MARRAY_AT( &client_world.receiver_grids[ 0 ], int32_t, at_centre ) )
        << "the centre position now holds the slot of chunk 1";
    // Level 1's grid still maps each position to its own slot, level 1's base 729 plus the index.
    EXPECT_EQ( n + at_centre, MARRAY_AT( &client_world.receiver_grids[ 1 ], int32_t, at_centre ) );
    // +1 more to an even centre: level 1 moves, level 2 (floor(2 / 4) = 0) does not.
    ClientWorldShiftWindow( &client_world, 2, 0, 0, true );
    EXPECT_EQ( n + at_centre + 1, MARRAY_AT( &client_world.receiver_grids[ 1 ], int32_t, at_centre ) );
    EXPECT_EQ( 2 * n + at_centre, MARRAY_AT( &client_world.receiver_grids[ 2 ], int32_t, at_centre ) );
    // A shift on all three axes (+1, -2, +1): every position whose chunk
    // stays keeps that chunk's slot, and the positions that entered hold
    // exactly the slots that left.
    {
        const std::vector<int32_t> before( (const int32_t *)client_world.receiver_grids[ 0 ].elements,
                                           (const int32_t *)client_world.receiver_grids[ 0 ].elements + n );
        ClientWorldShiftWindow( &client_world, 3, -2, 1, true );
        const int32_t *after = (const int32_t *)client_world.receiver_grids[ 0 ].elements;
        const int32_t d[ 3 ] = { 1, -2, 1 };
        std::vector<int32_t> left, entered;
        int32_t stayed = 0;
        for ( int32_t p = 0; p < n; p++ ) {
            // The position is split into x, y and z, each from 0 to 8.
            const int32_t w[ 3 ] = { p % 9, ( p / 9 ) % 9, p / 81 };
            bool stays = true;
            // A position keeps its chunk when the chunk one step d further on was already inside
            // the old window. Its slot is then the old slot at w + d.
            for ( int32_t a = 0; a < 3; a++ ) stays = stays && w[ a ] + d[ a ] >= 0 && w[ a ] + d[ a ] < 9;
            if ( stays ) {
                stayed++;
                EXPECT_EQ( before[ ( w[ 0 ] + 1 ) + 9 * ( ( w[ 1 ] - 2 ) + 9 * ( w[ 2 ] + 1 ) ) ], after[ p ] ) << p;
            } else {
                entered.push_back( after[ p ] );
            }
            bool kept = true;  // old position p is the new position of p - d
            for ( int32_t a = 0; a < 3; a++ ) kept = kept && w[ a ] - d[ a ] >= 0 && w[ a ] - d[ a ] < 9;
            if ( !kept ) left.push_back( before[ p ] );
        }
        // 448 = 8 × 7 × 8: a shift by 1 keeps 8 of 9 positions on an axis, and a shift by 2 keeps
        // 7.
        EXPECT_EQ( 8 * 7 * 8, stayed );
        std::sort( left.begin(), left.end() );
        std::sort( entered.begin(), entered.end() );
        // Sorted, the slots that left equal the slots that entered, so the shift neither loses nor
        // duplicates a slot.
        EXPECT_EQ( left, entered );
        // The receiver goes back to (2, 0, 0) on every axis before the worker's checks.
        ClientWorldShiftWindow( &client_world, 2, 0, 0, true );
    }
    // The worker's copy follows and invalidates the band that entered.
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) ClientWorldStatusSet( &client_world, s, 0 );
    ClientWorldShiftWindow( &client_world, 1, 0, 0, false );
    // The worker moves from x = 0 to x = 1. Grid position 8 (x = 8, y = z = 0) entered and is
    // marked NO_DATA. Position 7 kept its chunk, and level 1's slot 729 + 8 did not move.
    EXPECT_EQ( CHUNK_STATUS_NO_DATA, ClientWorldStatusGet( &client_world, MARRAY_AT( &client_world.worker_grids[ 0 ], int32_t, 8 ) ) );
    EXPECT_EQ( 0, ClientWorldStatusGet( &client_world, MARRAY_AT( &client_world.worker_grids[ 0 ], int32_t, 7 ) ) );
    EXPECT_EQ( 0, ClientWorldStatusGet( &client_world, n + 8 ) ) << "level 1 did not move";
    EXPECT_EQ( 1 - 3, client_world.bounds[ 0 ].min[ 0 ] );
    // A shift by a full window or more replaces every position of the level.
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) ClientWorldStatusSet( &client_world, s, 0 );
    // A jump of 9 is a full window width, so all 729 level-0 positions enter and every one is
    // invalidated.
    ClientWorldShiftWindow( &client_world, 1 + 9, 0, 0, false );
    int32_t invalid = 0;
    for ( int32_t s = 0; s < n; s++ ) invalid += ClientWorldStatusGet( &client_world, s ) == CHUNK_STATUS_NO_DATA;
    EXPECT_EQ( n, invalid );
}

// The sky, built once the graphics exist: a box 4096 on a side around the
// camera whose twelve triangles all face inwards.
TEST_F( ClientMessagesTest, TheSkyIsABoxSeenFromInside ) {
    // Only the tocs are created, so the sky is built without any game window.
    ClientWorldTocsCreate( &client_world );
    // The second pass checks that a rebuild replaces the mesh and does not append to it.
    for ( int32_t build = 0; build < 2; build++ ) {
        ASSERT_EQ( SUCCESS, SkyTocBuild( &client_world ) );
        EXPECT_EQ( 1, client_world.sky.valid_toc );
        ASSERT_EQ( 1, client_world.sky.tpts.nb_elements );
        const tpt_t *sky = &MARRAY_AT( &client_world.sky.tpts, tpt_t, 0 );
        // 24 vertices are four per face of six faces, and 36 indices are three for each of 12
        // triangles.
        ASSERT_EQ( 24, TptVertexCount( sky ) ) << "built again, not added to";
        ASSERT_EQ( 36, TptIndexCount( sky ) );
        int32_t faces[ 3 ][ 2 ] = {};  // triangles by the axis they face along, and the side
        for ( int32_t t = 0; t < 12; t++ ) {
            float v[ 3 ][ 3 ];
            for ( int32_t k = 0; k < 3; k++ ) {
                const gal_vertex_t *corner = TptVertex( sky, MARRAY_AT( &sky->indices, uint16_t, 3 * t + k ) );
                v[ k ][ 0 ] = corner->position.x;
                v[ k ][ 1 ] = corner->position.y;
                v[ k ][ 2 ] = corner->position.z;
                for ( int32_t a = 0; a < 3; a++ ) {
                    // Every corner lies at plus or minus 2048, half the side of 4096.
                    EXPECT_TRUE( v[ k ][ a ] == 2048.0f || v[ k ][ a ] == -2048.0f ) << v[ k ][ a ];
                }
            }
            const float e1[ 3 ] = { v[ 1 ][ 0 ] - v[ 0 ][ 0 ], v[ 1 ][ 1 ] - v[ 0 ][ 1 ], v[ 1 ][ 2 ] - v[ 0 ][ 2 ] };
            const float e2[ 3 ] = { v[ 2 ][ 0 ] - v[ 0 ][ 0 ], v[ 2 ][ 1 ] - v[ 0 ][ 1 ], v[ 2 ][ 2 ] - v[ 0 ][ 2 ] };
            // The cross product of the two edges gives the triangle's normal from its winding.
            const float n[ 3 ] = { e1[ 1 ] * e2[ 2 ] - e1[ 2 ] * e2[ 1 ], e1[ 2 ] * e2[ 0 ] - e1[ 0 ] * e2[ 2 ],
                                   e1[ 0 ] * e2[ 1 ] - e1[ 1 ] * e2[ 0 ] };
            // Counter-clockwise seen from the centre: the normal points at it.
            int32_t axis = -1;
            for ( int32_t a = 0; a < 3; a++ ) {
                // An axis-aligned face has exactly one non-zero component in its normal.
                if ( n[ a ] != 0.0f ) {
                    EXPECT_EQ( -1, axis ) << "a face across two axes";
                    axis = a;
                }
            }
            ASSERT_GE( axis, 0 );
            // On the face at +2048 the normal must be negative, and the reverse on -2048, so it
            // points back toward the centre.
            EXPECT_LT( n[ axis ] * v[ 0 ][ axis ], 0.0f ) << "triangle " << t << " faces outwards";
            faces[ axis ][ v[ 0 ][ axis ] > 0.0f ? 1 : 0 ]++;
        }
        for ( int32_t a = 0; a < 3; a++ ) {
            EXPECT_EQ( 2, faces[ a ][ 0 ] ) << a;
            EXPECT_EQ( 2, faces[ a ][ 1 ] ) << a;
        }
    }
}

// --- Chunk intake ------------------------------------------------------------------

TEST_F( ClientMessagesTest, JoiningCountsTheWindowThenRenderingThenReady ) {
    Join( CLIENT_STATE_JOINING );
    int32_t fed = 0;
    // Seven levels of 7^3 chunks fill the 2401 that the join waits for. Level m's blocks are
    // filled with 40 + m so that they can be told apart.
    for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
        for ( int32_t z = -3; z <= 3; z++ ) {
            for ( int32_t y = -3; y <= 3; y++ ) {
                for ( int32_t x = -3; x <= 3; x++ ) {
                    ASSERT_EQ( SUCCESS, Feed( Chunk( x, y, z, m, 40 + m ) ) );
                    fed++;
                }
            }
        }
        // After four of the seven levels an update pass must not end the join.
        if ( m == 3 ) {
            ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() );
            EXPECT_EQ( CLIENT_STATE_JOINING, client.state );
        }
    }
    EXPECT_EQ( 2401, fed );
    // The pass ends the join; the frame after it sends the ready message.
    ASSERT_EQ( SUCCESS, ClientChunkUpdateBuild() );
    EXPECT_EQ( CLIENT_STATE_RENDERING, client.state );
    EXPECT_EQ( 1u, Count( ConsoleText(), "joined. Rendering... " ) );
    const int32_t slot = ClientWorldReceiverSlot( &client_world, -3, 2, 1, 5 );
    // Chunk (-3, 2, 1) at level 5 holds 45, level 5's fill, and is no longer marked NO_DATA.
    EXPECT_EQ( 45, ClientWorldChunkBlocks( &client_world, slot )[ 17 ] );
    EXPECT_EQ( 0, ClientWorldStatusGet( &client_world, slot ) & CHUNK_STATUS_NO_DATA );
    EXPECT_TRUE( Sent().empty() );
    // The ready message, type 4, goes out on the pass after the join ends, not during it.
    ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() );
    EXPECT_EQ( CLIENT_STATE_READY, client.state );
    std::vector<std::vector<uint8_t>> sent = Sent();
    ASSERT_EQ( 1u, sent.size() );
    EXPECT_EQ( ( std::vector<uint8_t>{ 4, 0, 0, 0 } ), sent[ 0 ] );

    // Chunks of the wrong size or level, and block updates whose count lies.
    Bytes big = Chunk( 0, 0, 0, 0, 1 );
    // One extra integer makes the chunk message the wrong size, and level 7 is past the seven
    // levels.
    big.I32( 0 );
    EXPECT_TRUE( Refused( big ) );
    EXPECT_TRUE( Refused( Chunk( 0, 0, 0, 7, 1 ) ) );
    // The block update is a count followed by x, y, z, level, block index and value per entry.
    // Here a count of 2 comes with one entry, and below index 4096 lies past the last block, 4095.
    EXPECT_TRUE( Refused( Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ).I32( 2 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 1 ).I32( 1 ) ) );
    EXPECT_TRUE( Refused( Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ).I32( 1 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 4096 ).I32( 1 ) ) );
    EXPECT_EQ( 0, message_buffer.used );
    // Chunks stream only while joining or in a game, block changes only
    // while playing: refused when they arrive, never buffered.
    struct StateRow {
        int32_t state;
        bool chunk, updates;
    };
    const StateRow state_rows[] = { { CLIENT_STATE_CONNECTED, false, false }, { CLIENT_STATE_PREJOINING, false, false },
                                    { CLIENT_STATE_RENDERING, false, false }, { CLIENT_STATE_READY, false, false },
                                    { CLIENT_STATE_JOINING, true, false },    { CLIENT_STATE_PAUSED, true, false } };
    const Bytes update = Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ).I32( 1 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 1 ).I32( 1 );
    for ( const StateRow &row : state_rows ) {
        client.state = row.state;
        EXPECT_EQ( !row.chunk, Refused( Chunk( 0, 0, 0, 0, 1 ) ) ) << row.state;
        EXPECT_EQ( !row.updates, Refused( update ) ) << row.state;
        // The buffer is purged after each row so that accepted chunks cannot fill it.
        MessageBufferPurge( &message_buffer );
    }
    client.state = CLIENT_STATE_PLAYING;
    // While playing, the update is buffered and the next pass writes 77 into block 4095 of that
    // same chunk.
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ).I32( 1 ).I32( -3 ).I32( 2 ).I32( 1 ).I32( 5 ).I32( 4095 ).I32( 77 ) ) );
    ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() );
    EXPECT_EQ( 77, ClientWorldChunkBlocks( &client_world, slot )[ 4095 ] );
}

class ClientSmallBufferTest : public ClientMessagesTest {
  protected:
    // The buffer holds two chunk records of a four-byte type plus EYE_SENSOR_SIZE each, and four
    // bytes more. It is set in the constructor, before SetUp hands it to GameClientUp.
    ClientSmallBufferTest() { buffer_size_ = 2 * ( 4 + EYE_SENSOR_SIZE ) + 4; }
};

TEST_F( ClientSmallBufferTest, AFullBufferWaitsForChunksAndDropsARefresh ) {
    Join( CLIENT_STATE_JOINING );
    ASSERT_EQ( SUCCESS, Feed( Chunk( 0, 0, 0, 0, 11 ) ) );
    ASSERT_EQ( SUCCESS, Feed( Chunk( 1, 0, 0, 0, 12 ) ) );
    // A refresh does not fit beside two chunks and one byte free: dropped.
    uint8_t refresh[ 4 ] = { 6, 0, 0, 0 };
    bool dropped = false;
    // The refresh record is added directly so that the dropped flag can be read back.
    ASSERT_EQ( SUCCESS, AddMessageToBuffer( &message_buffer, refresh, 4, &dropped ) );
    EXPECT_TRUE( dropped );
    EXPECT_EQ( 2 * ( 4 + EYE_SENSOR_SIZE ), message_buffer.used );
    // A third chunk waits for the drain: the first two are stored, it is queued.
    ASSERT_EQ( SUCCESS, Feed( Chunk( 2, 0, 0, 0, 13 ) ) );
    EXPECT_EQ( 4 + EYE_SENSOR_SIZE, message_buffer.used );
    EXPECT_EQ( 12, ClientWorldChunkBlocks( &client_world, Slot( 1, 0, 0 ) )[ 0 ] );
    EXPECT_EQ( 2, message_buffer.joined_chunks );
    // The next pass stores the queued third chunk.
    ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() );
    EXPECT_EQ( 13, ClientWorldChunkBlocks( &client_world, Slot( 2, 0, 0 ) )[ 0 ] );
}

// --- Entities ------------------------------------------------------------------------

TEST_F( ClientMessagesTest, EntityListsFollowTheMessage ) {
    Join();
    const int32_t slot = Slot( 1, 0, 0 );
    EntitiesMessage e;
    // self_idx 2 makes the third visible record, id 12 in chunk (1, 0, 0), the player's own, so
    // the window re-centres on that chunk.
    e.self_idx = 2;
    e.visible = { Entity( 1, 0, 0, 10, 0, 1.0f, 2.0f, 3.0f ), Entity( 1, 0, 0, 11, 0, 0.5f, 0.5f, 0.5f ),
                  Entity( 1, 0, 0, 12, 0, 8.0f, 1.0f, 8.0f ), Entity( 1, 0, 0, 13, 1, 4.0f, 4.0f, 4.0f ),
                  Entity( 9, 0, 0, 14, 0, 0.0f, 0.0f, 0.0f ) };
    // The target is record 13 in chunk x = 1 in the stable list. It is that list's first entry, so
    // the target position is 0.
    e.target[ 0 ] = 1;
    e.target_index = 13;
    e.target_stable = 1;
    ASSERT_EQ( SUCCESS, Feed( e.Build() ) );
    // The window re-centred on the player's chunk (1, 0, 0): the slot is the
    // same chunk's, now at the centre.
    EXPECT_EQ( 1, client_world.receiver_centre.c[ 0 ][ 0 ] );
    EXPECT_EQ( slot, Slot( 1, 0, 0 ) );
    // Ids 10, 11 and 12 go to the volatile list and 13 to the stable list.
    ASSERT_EQ( 3, Volatile( slot ).nb_elements );
    ASSERT_EQ( 1, Stable( slot ).nb_elements );
    EXPECT_EQ( 4, client_entities.entity_count ) << "the record outside the window is skipped";
    EXPECT_EQ( 1, client_entities.stable_entity_count );
    EXPECT_EQ( slot, client_entities.own_slot );
    EXPECT_EQ( 2, client_entities.own_position );
    EXPECT_EQ( 1, client_world.own_entity_found );
    EXPECT_EQ( slot, client_entities.target_slot );
    EXPECT_EQ( 0, client_entities.target_position );
    EXPECT_EQ( 1.5f, client_entities.eye_offset[ 1 ] );
    EXPECT_EQ( 12.5f, client_world.temperature );
    EXPECT_EQ( 300, client_entities.energy );
    // A volatile position in the frame: (1 + 3) * 16 + 1.0 = 65 in x, (0 + 3) * 16 + 2 = 50 in y.
    const entity_record_t *first = &MARRAY_AT( &Volatile( slot ), entity_record_t, 0 );
    EXPECT_EQ( 65.0f, EntityRecordPosition( first, 0 ) );
    EXPECT_EQ( 50.0f, EntityRecordPosition( first, 1 ) );
    // The stable one is stored as sent and marks its slot for the mesh builder.
    EXPECT_EQ( 4.0f, EntityRecordPosition( &MARRAY_AT( &Stable( slot ), entity_record_t, 0 ), 0 ) );
    EXPECT_TRUE( ClientWorldStatusGet( &client_world, ClientWorldWorkerSlot( &client_world, 1, 0, 0, 0 ) ) &
                 CHUNK_STATUS_STABLE_ENTITIES_CHANGED );
    EXPECT_GT( message_buffer.used, 0 ) << "a refresh record for the mesh builder";

    // An update replaces the position, turned into the frame again.
    EntitiesMessage u;
    u.self_idx = -1;
    // Only record 10 moves, from 1.0 to 2.0 in x, so its frame x goes from 65 to 66.
    u.visible = { Entity( 1, 0, 0, 10, 0, 2.0f, 2.0f, 3.0f ) };
    ASSERT_EQ( SUCCESS, Feed( u.Build() ) );
    EXPECT_EQ( 66.0f, EntityRecordPosition( &MARRAY_AT( &Volatile( slot ), entity_record_t, 0 ), 0 ) );
    EXPECT_EQ( -1, client_entities.target_slot ) << "no target in this message";

    // Removing one before the player's record moves the reference down.
    EntitiesMessage r;
    // Record 11 sat at position 1, before the player's record at 2, so the player's position drops
    // to 1.
    r.removed_volatile = { Eid( 1, 0, 0, 11, 0 ) };
    ASSERT_EQ( SUCCESS, Feed( r.Build() ) );
    EXPECT_EQ( 1, client_entities.own_position );
    // A selector change adds to the other list and keeps the first.
    EntitiesMessage c;
    c.visible = { Entity( 1, 0, 0, 10, 1, 2.0f, 2.0f, 3.0f ) };
    // The record keeps id 10 but has selector 1 and its eid's stable byte cleared. It is added to
    // the stable list while the volatile record stays: 2 and 2.
    c.visible[ 0 ].b[ ENTITY_RECORD_EID_STABLE ] = 0;
    ASSERT_EQ( SUCCESS, Feed( c.Build() ) );
    EXPECT_EQ( 2, Volatile( slot ).nb_elements );
    EXPECT_EQ( 2, Stable( slot ).nb_elements );
    // Removing the player's own record leaves no reference.
    EntitiesMessage o;
    o.removed_volatile = { Eid( 1, 0, 0, 12, 0 ) };
    ASSERT_EQ( SUCCESS, Feed( o.Build() ) );
    EXPECT_EQ( -1, client_entities.own_slot );
    EXPECT_EQ( -1, client_entities.own_position );
    // Clearing the chunk empties its lists.
    EntitiesMessage k;
    // The chunk to clear is given as four 16-bit fields, x, y, z and level, as entity ids carry
    // them.
    k.removed_chunks = { Bytes().I16( 1 ).I16( 0 ).I16( 0 ).I16( 0 ) };
    ASSERT_EQ( SUCCESS, Feed( k.Build() ) );
    EXPECT_EQ( 0, Volatile( slot ).nb_elements + Stable( slot ).nb_elements );
    EXPECT_EQ( 0, client_entities.entity_count );
    EXPECT_EQ( 0, client_entities.stable_entity_count );
    // Clearing the chunk that holds the player's record leaves no reference
    // into the emptied list.
    EntitiesMessage again;
    // Record 12 becomes the player's again, so clearing its chunk can be seen resetting both
    // references.
    again.self_idx = 0;
    again.visible = { Entity( 1, 0, 0, 12, 0, 1.0f, 1.0f, 1.0f ) };
    ASSERT_EQ( SUCCESS, Feed( again.Build() ) );
    ASSERT_EQ( slot, client_entities.own_slot );
    ASSERT_EQ( SUCCESS, Feed( k.Build() ) );
    EXPECT_EQ( -1, client_entities.own_slot );
    EXPECT_EQ( -1, client_entities.own_position );
}

TEST_F( ClientMessagesTest, EntityMessagesThatDoNotFitAreRefusedWhole ) {
    Join();
    EntitiesMessage outside;
    outside.self_idx = 0;
    outside.visible = { Entity( 0, 0, 0, 1, 0, 0.0f, 0.0f, 0.0f ) };
    // x is set to 100 at level 3, far outside the window, and self_idx 0 points at this record.
    // The whole message is refused and the window stays put.
    outside.visible[ 0 ].b[ ENTITY_RECORD_EID + 6 ] = 3;  // a level-3 chunk far away
    outside.visible[ 0 ].b[ ENTITY_RECORD_EID + 0 ] = 100;
    EXPECT_TRUE( Refused( outside.Build() ) );
    EXPECT_EQ( 0, client_world.receiver_centre.c[ 0 ][ 0 ] ) << "the window did not move";
    EntitiesMessage self_beyond;
    // self_idx 1 points past the single visible record.
    self_beyond.self_idx = 1;
    self_beyond.visible = { Entity( 0, 0, 0, 1, 0, 0.0f, 0.0f, 0.0f ) };
    EXPECT_TRUE( Refused( self_beyond.Build() ) );
    EXPECT_EQ( 0, client_entities.entity_count );
    // An empty entity message cut by one byte is malformed. The one after it is 40 zero bytes of
    // the wrong shape and is counted as refused.
    Bytes cut = EntitiesMessage().Build();
    cut.b.resize( cut.b.size() - 1 );
    const size_t errors = Count( ConsoleText(), kError );
    ASSERT_EQ( SUCCESS, Feed( cut ) );
    EXPECT_EQ( errors + 1, Count( ConsoleText(), kError ) );
    EXPECT_TRUE( Refused( Message( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR ).Zeros( 40 ) ) );
    // Paused: ignored entirely.
    client.state = CLIENT_STATE_PAUSED;
    EntitiesMessage e;
    e.visible = { Entity( 0, 0, 0, 1, 0, 0.0f, 0.0f, 0.0f ) };
    EXPECT_FALSE( Refused( e.Build() ) );
    EXPECT_EQ( 0, client_entities.entity_count );
}

TEST_F( ClientMessagesTest, HighlightPointsTurnIntoTheFrame ) {
    Join();
    EntitiesMessage e;
    e.highlight = 2;
    // The highlighted chunk is (1, -1, 0). The first byte of each primitive says whether its
    // fourth point is turned into the frame.
    e.highlight_chunk[ 0 ] = 1;
    e.highlight_chunk[ 1 ] = -1;
    for ( uint8_t fourth : { (uint8_t)0, (uint8_t)1 } ) {
        Bytes p;
        p.U8( fourth ).Zeros( 3 );
        for ( int32_t q = 0; q < 4; q++ ) p.F32( 1.0f ).F32( 2.0f ).F32( 3.0f );
        e.primitives.push_back( p );
    }
    ASSERT_EQ( SUCCESS, Feed( e.Build() ) );
    EXPECT_EQ( 2, client_world.highlight );
    ASSERT_EQ( 2, client_entities.highlighted_primitives.nb_elements );
    // A primitive is 52 bytes: a four-byte header and then four points of three floats. This reads
    // point q, axis a of primitive p.
    auto point = []( int32_t p, int32_t q, int32_t a ) {
        float v;
        memcpy( &v, (uint8_t *)client_entities.highlighted_primitives.elements + p * 52 + 4 + 12 * q + 4 * a, 4 );
        return v;
    };
    // x: (1 + 3) * 16 + 1 = 65; y: (-1 + 3) * 16 + 2 = 34; z: (0 + 3) * 16 + 3 = 51.
    EXPECT_EQ( 65.0f, point( 0, 0, 0 ) );
    EXPECT_EQ( 34.0f, point( 0, 2, 1 ) );
    EXPECT_EQ( 51.0f, point( 0, 1, 2 ) );
    EXPECT_EQ( 1.0f, point( 0, 3, 0 ) ) << "a fourth point with byte 0 stays as sent";
    EXPECT_EQ( 65.0f, point( 1, 3, 0 ) );
    // A start switches the highlight off.
    client.state = CLIENT_STATE_PAUSED;
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_START ) ) );
    EXPECT_EQ( 0, client_world.highlight );
    EXPECT_EQ( 0, client_entities.highlighted_primitives.nb_elements );
    EXPECT_EQ( 0, client_world.own_entity_found );
}

// --- Sounds ----------------------------------------------------------------------------

struct SoundChunk {
    int16_t x, y, z;
    std::vector<Bytes> notifications;
};

Bytes SoundMessage( const std::vector<SoundChunk> &chunks ) {
    // After the type come the number of chunks and, for each chunk, four 16-bit fields with the
    // last always 0, a notification count and the notifications.
    Bytes m = Message( SERVER_MESSAGE_SOUND_SENSOR );
    m.I32( (int32_t)chunks.size() );
    for ( const SoundChunk &c : chunks ) {
        m.I16( c.x ).I16( c.y ).I16( c.z ).I16( 0 ).I32( (int32_t)c.notifications.size() );
        for ( const Bytes &n : c.notifications ) m.Append( n );
    }
    return m;
}

// Kind 0 creates a tracker. The fifth integer is the resource, the byte 1 lands in carried_8[0],
// and the tracking id and position follow the padding.
Bytes NewSound( int32_t id, int32_t resource, float x ) {
    Bytes n;
    n.I32( 0 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( resource ).I32( 0 ).U8( 1 ).Zeros( 7 );
    n.I32( id ).F32( x ).F32( 0.0f ).F32( 0.0f );
    return n;
}
// Kind 1 updates a position, kind 2 moves a tracker by a chunk delta to a new id, and kind 3
// removes one.
Bytes UpdateSound( int32_t id, float x ) { return Bytes().I32( 1 ).I32( id ).F32( x ).F32( 0.0f ).F32( 0.0f ); }
Bytes MoveSound( int32_t old_id, int32_t dx, int32_t new_id ) {
    return Bytes().I32( 2 ).I32( old_id ).I32( dx ).I32( 0 ).I32( 0 ).I32( new_id ).F32( 1.0f ).F32( 0.0f ).F32( 0.0f );
}
Bytes RemoveSound( int32_t id ) { return Bytes().I32( 3 ).I32( id ); }

TEST_F( ClientMessagesTest, SoundTrackersStayInStepWithTheServer ) {
    Join();
    const int32_t a = Slot( 0, 0, 0 );
    const int32_t b = Slot( 1, 0, 0 );
    // Chunk (0, 0, 0) gets trackers 0, 1 and 2 in order.
    ASSERT_EQ( SUCCESS, Feed( SoundMessage( { { 0, 0, 0, { NewSound( 0, 5, 1.0f ), NewSound( 1, 6, 2.0f ), NewSound( 2, 7, 3.0f ) } } } ) ) );
    ASSERT_EQ( 3, Sounds( a ).nb_elements );
    const sound_tracker *t2 = &MARRAY_AT( &Sounds( a ), sound_tracker, 2 );
    // x = (0 + 3) × 16 + 3 = 51. No buffer exists yet, so the descriptor id is -1.
    EXPECT_EQ( 3.0f + 48.0f, t2->position[ 0 ] );
    EXPECT_EQ( -1, t2->buffer_descriptor_id );
    EXPECT_EQ( 1, t2->carried_8[ 0 ] );
    // Removing tracker 0 of 3 moves 2 to 0, renumbered.
    ASSERT_EQ( SUCCESS, Feed( SoundMessage( { { 0, 0, 0, { RemoveSound( 0 ) } } } ) ) );
    ASSERT_EQ( 2, Sounds( a ).nb_elements );
    EXPECT_EQ( 0, MARRAY_AT( &Sounds( a ), sound_tracker, 0 ).tracking_id );
    EXPECT_EQ( 51.0f, MARRAY_AT( &Sounds( a ), sound_tracker, 0 ).position[ 0 ] );
    // Tracker 0 plays; its source moves to chunk (1, 0, 0) whose new-source
    // notification comes first in the message: the buffer is handed on.
    ASSERT_NO_FATAL_FAILURE( SoundsUp( { { 7, 1000 } } ) );
    int32_t id = -1;
    bool started = false;
    // The buffer is attached by hand, so the move below must hand it over.
    ASSERT_EQ( SUCCESS, AudioSessionPlaySound( 7, true, 0, 0, 0, &id, true, &started ) );
    MARRAY_AT( &Sounds( a ), sound_tracker, 0 ).buffer_descriptor_id = id;
    // Chunk (1, 0, 0)'s new tracker comes first, so when chunk 0's tracker 0 moves by dx 1 its
    // buffer passes to that tracker. Chunk 0 keeps one tracker, renumbered 0, and the buffer keeps
    // playing.
    ASSERT_EQ( SUCCESS, Feed( SoundMessage( { { 1, 0, 0, { NewSound( 0, 7, 1.0f ) } }, { 0, 0, 0, { MoveSound( 0, 1, 0 ) } } } ) ) );
    ASSERT_EQ( 1, Sounds( a ).nb_elements );
    EXPECT_EQ( 0, MARRAY_AT( &Sounds( a ), sound_tracker, 0 ).tracking_id );
    ASSERT_EQ( 1, Sounds( b ).nb_elements );
    EXPECT_EQ( id, MARRAY_AT( &Sounds( b ), sound_tracker, 0 ).buffer_descriptor_id );
    EXPECT_EQ( 1, AudioSessionBufferCount() );
    // A move in place updates the position and keeps the buffer.
    ASSERT_EQ( SUCCESS, Feed( SoundMessage( { { 1, 0, 0, { MoveSound( 0, 0, 0 ) } } } ) ) );
    EXPECT_EQ( 1.0f + 64.0f, MARRAY_AT( &Sounds( b ), sound_tracker, 0 ).position[ 0 ] );
    EXPECT_EQ( id, MARRAY_AT( &Sounds( b ), sound_tracker, 0 ).buffer_descriptor_id );
    // A move whose destination gets no tracker stops its buffer.
    ASSERT_EQ( SUCCESS, Feed( SoundMessage( { { 1, 0, 0, { MoveSound( 0, -1, 5 ) } } } ) ) );
    EXPECT_EQ( 0, Sounds( b ).nb_elements );
    EXPECT_EQ( 0, AudioSessionBufferCount() );

    // Out of step, cut, unknown kind, outside the window: nothing changes.
    const std::vector<Bytes> refused = {
        SoundMessage( { { 0, 0, 0, { NewSound( 0, 1, 0.0f ), NewSound( 0, 1, 0.0f ) } } } ),
        SoundMessage( { { 0, 0, 0, { NewSound( 1, 1, 0.0f ), UpdateSound( 3, 0.0f ) } } } ),
        SoundMessage( { { 0, 0, 0, { RemoveSound( 0 ), RemoveSound( 0 ) } } } ),
        SoundMessage( { { 0, 0, 0, { MoveSound( 0, 9, 0 ) } } } ),
        SoundMessage( { { 0, 0, 0, { Bytes().I32( 5 ).I32( 0 ) } } } ),
        SoundMessage( { { 9, 0, 0, { NewSound( 0, 1, 0.0f ) } } } ),
        Message( SERVER_MESSAGE_SOUND_SENSOR ).I32( 1 ).I16( 0 ),
    };
    for ( size_t i = 0; i < refused.size(); i++ ) {
        EXPECT_TRUE( Refused( refused[ i ] ) ) << i;
        // Chunk 0 keeps its one tracker at x = (0 + 3) × 16 + 2 = 50 after every one of these.
        EXPECT_EQ( 1, Sounds( a ).nb_elements ) << i;
        EXPECT_EQ( 50.0f, MARRAY_AT( &Sounds( a ), sound_tracker, 0 ).position[ 0 ] ) << i;
    }
}

TEST_F( ClientMessagesTest, PauseKeepsPlayingSoundsAndStartResumesThem ) {
    Join();
    ASSERT_EQ( SUCCESS, Feed( SoundMessage( { { 0, 0, 0, { NewSound( 0, 5, 1.0f ), NewSound( 1, 6, 2.0f ) } } } ) ) );
    // Sound 5 lasts 1000 frames and sound 6 lasts 50, so a step of 50 ends only the second.
    ASSERT_NO_FATAL_FAILURE( SoundsUp( { { 5, 1000 }, { 6, 50 } } ) );
    int32_t ids[ 2 ];
    bool started = false;
    for ( int32_t i = 0; i < 2; i++ ) {
        ASSERT_EQ( SUCCESS, AudioSessionPlaySound( 5 + i, false, 0, 0, 0, &ids[ i ], true, &started ) );
        MARRAY_AT( &Sounds( Slot( 0, 0, 0 ) ), sound_tracker, i ).buffer_descriptor_id = ids[ i ];
    }
    audio_test::Step( 50 );  // the second one ends
    // The pause keeps the first tracker's buffer stopped in place. The tracker whose sound ended
    // gets -2, and one buffer remains.
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_PAUSE ) ) );
    EXPECT_EQ( ids[ 0 ], MARRAY_AT( &Sounds( Slot( 0, 0, 0 ) ), sound_tracker, 0 ).buffer_descriptor_id );
    EXPECT_FALSE( audio_test::Playing( ids[ 0 ] ) );
    EXPECT_EQ( 100u, audio_test::Cursor( ids[ 0 ] ) );
    EXPECT_EQ( -2, MARRAY_AT( &Sounds( Slot( 0, 0, 0 ) ), sound_tracker, 1 ).buffer_descriptor_id );
    EXPECT_EQ( 1, AudioSessionBufferCount() );
    audio_test::Step( 10 );
    EXPECT_EQ( 100u, audio_test::Cursor( ids[ 0 ] ) ) << "a paused sound stands still";
    // START resumes the kept buffer, and it now loops.
    ASSERT_EQ( SUCCESS, Feed( Message( SERVER_MESSAGE_START ) ) );
    EXPECT_TRUE( audio_test::Playing( ids[ 0 ] ) );
    int32_t index = -1;
    uint32_t status = 0;
    SysAudioBufferGetStatus( AudioSessionFindBufferDescriptor( ids[ 0 ], &index )->handle, &status );
    EXPECT_EQ( SYS_AUDIO_STATUS_PLAYING | SYS_AUDIO_STATUS_LOOPING, status ) << "the tracker loops";
}

// --- Heads-up display ---------------------------------------------------------------------

struct Hud {
    int32_t type, anchor, sound, icon, id, sfx;
    uint8_t cancel;
    std::string text;
};

Bytes HudMessage( const std::vector<Hud> &messages ) {
    Bytes m = Message( SERVER_MESSAGE_HUD_MESSAGES );
    // After the type come the record count and the size of one record. Each text is preceded by
    // its length and followed by a NUL only when it is not empty.
    m.I32( (int32_t)messages.size() ).I32( (int32_t)sizeof( server_hud_message_t ) );
    for ( const Hud &h : messages ) {
        m.I32( h.type ).I32( h.anchor ).I32( h.sound ).I32( h.icon ).I32( h.id ).I32( h.sfx ).U8( h.cancel );
        m.I32( (int32_t)h.text.size() );
        if ( !h.text.empty() ) {
            m.b.insert( m.b.end(), h.text.begin(), h.text.end() );
            m.U8( 0 );
        }
    }
    return m;
}

const transactional_hud_element_t &Element( int32_t anchor, int32_t i ) {
    return MARRAY_AT( HudContainerByAnchor( anchor ), transactional_hud_element_t, i );
}

TEST_F( ClientMessagesTest, HudNoticesAddUpdateRemoveAndClear ) {
    client.state = CLIENT_STATE_PLAYING;
    // Notice deadlines are counted from this frame, so 1300 and 1420 below are 1000 plus 300 and
    // 1000 plus 420.
    client.frame_counter = 1000;
    // Type 2 with id 42 appears twice at anchor 3 and the second replaces the first. Type 3 with
    // id 0 appears twice at anchor 7 and both are kept. Type 0 goes only to the console.
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 2, 3, -1, 9, 42, 0, 0, "first" }, { 2, 3, -1, 9, 42, 0, 0, "second" },
                                            { 3, 7, -1, 8, 0, 0, 0, "alert" }, { 3, 7, -1, 8, 0, 0, 0, "alert" },
                                            { 4, 5, -1, 2, 6, 0, 0, "hungry" }, { 0, 0, -1, -1, 0, 0, 0, "quiet\n" } } ) ) );
    ASSERT_EQ( 1, HudContainerByAnchor( 3 )->nb_elements );
    EXPECT_STREQ( "second", MStringText( &Element( 3, 0 ).text ) );
    EXPECT_EQ( 1300, Element( 3, 0 ).target_death_timestamp );
    EXPECT_EQ( 9, Element( 3, 0 ).icon_resource );
    EXPECT_EQ( 2, HudContainerByAnchor( 7 )->nb_elements ) << "id 0 never updates";
    EXPECT_EQ( 1420, Element( 7, 1 ).target_death_timestamp );
    EXPECT_EQ( 1, Element( 5, 0 ).target_death_timestamp );
    const std::string console = ConsoleText();
    EXPECT_NE( std::string::npos, console.find( "Notification: second\n" ) );
    EXPECT_NE( std::string::npos, console.find( "Major alert: alert\n" ) );
    EXPECT_NE( std::string::npos, console.find( "Status info: hungry\n" ) );
    EXPECT_EQ( TIMESTAMP_CONSOLE_ONLY == 2 ? -2 : 0, ConsoleStampOf( "quiet" ) );

    // Removing a missing id gives a console line of its own, not an interpretation error.
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 5, 7, -1, -1, 7, 0, 0, "" } } ) ) );
    EXPECT_EQ( 1u, Count( ConsoleText(), "$$$ Could not find HUD element #7.\n" ) );
    EXPECT_EQ( 0u, Count( ConsoleText(), kError ) );
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 5, 3, -1, -1, 42, 0, 0, "" } } ) ) );
    EXPECT_EQ( 0, HudContainerByAnchor( 3 )->nb_elements );

    // A clear keeps anchors 3 and 7 and plays its sound once, untracked.
    ASSERT_NO_FATAL_FAILURE( SoundsUp( { { 12, 1000 } } ) );
    // A type 6 clear empties anchors 4 and 5 and keeps 3 and 7. Its sound 12 plays once with
    // external_control 0.
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 2, 3, -1, 1, 1, 0, 0, "kept" }, { 2, 4, -1, 1, 1, 0, 0, "gone" } } ) ) );
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 6, 0, 12, -1, 0, 0, 0, "" } } ) ) );
    EXPECT_EQ( 1, HudContainerByAnchor( 3 )->nb_elements );
    EXPECT_EQ( 2, HudContainerByAnchor( 7 )->nb_elements );
    EXPECT_EQ( 0, HudContainerByAnchor( 4 )->nb_elements );
    EXPECT_EQ( 0, HudContainerByAnchor( 5 )->nb_elements );
    ASSERT_EQ( 1, AudioSessionBufferCount() );
    int32_t index = -1;
    EXPECT_EQ( 0, AudioSessionFindBufferDescriptor( 0, &index )->external_control );
    // A sound this client does not have is skipped, said once in the log.
    for ( int32_t i = 0; i < 2; i++ ) {
        ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 6, 0, 13, -1, 0, 0, 0, "" } } ) ) );
    }
    EXPECT_EQ( 1, AudioSessionBufferCount() );
    EXPECT_EQ( "Sound 13 cannot be played: no loaded sound has that id.\n", SoundLog() );

    // Start and cancel of one effect in one message: none, never drawn.
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 1, 0, -1, -1, 0, 3, 0, "a\n" }, { 1, 0, -1, -1, 0, 3, 1, "b\n" } } ) ) );
    EXPECT_EQ( 0, client.ui_state.short_sfx_type );
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 1, 0, -1, -1, 0, 2, 0, "c\n" } } ) ) );
    // This marks effect 2 as drawn once. The cancel of effect 3, which is not running, is then
    // ignored, and the cancel of effect 2 sets its ending flag.
    client.ui_state.short_sfx_restart = 0;  // drawn once
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 1, 0, -1, -1, 0, 3, 1, "d\n" }, { 1, 0, -1, -1, 0, 2, 1, "e\n" } } ) ) );
    EXPECT_EQ( 2, client.ui_state.short_sfx_type );
    EXPECT_EQ( 1, client.ui_state.short_sfx_ending );

    // Checked whole: an unknown type or an anchor without container shows nothing.
    const int32_t in_3 = HudContainerByAnchor( 3 )->nb_elements;
    // Unknown type 9, or anchor 8 with no container, refuses the whole message, so even the valid
    // first record is not added.
    EXPECT_TRUE( Refused( HudMessage( { { 2, 3, -1, 1, 0, 0, 0, "x" }, { 9, 3, -1, 1, 0, 0, 0, "y" } } ) ) );
    EXPECT_TRUE( Refused( HudMessage( { { 2, 3, -1, 1, 0, 0, 0, "x" }, { 2, 8, -1, 1, 0, 0, 0, "y" } } ) ) );
    EXPECT_EQ( in_3, HudContainerByAnchor( 3 )->nb_elements );
    Bytes cut = HudMessage( { { 2, 3, -1, 1, 0, 0, 0, "xyz" } } );
    // Dropping the text's NUL makes the record one byte short. It is malformed and adds nothing.
    cut.b.pop_back();
    const size_t errors = Count( ConsoleText(), kError );
    ASSERT_EQ( SUCCESS, Feed( cut ) );
    EXPECT_EQ( errors + 1, Count( ConsoleText(), kError ) );
    EXPECT_EQ( in_3, HudContainerByAnchor( 3 )->nb_elements );
}

// --- Over the wire -----------------------------------------------------------------------

TEST_F( ClientMessagesTest, MessagesArriveThroughTheMessageLayer ) {
    client.state = CLIENT_STATE_CONNECTING;
    const Bytes accept = Message( SERVER_MESSAGE_ACCEPT_CONNECTION );
    // Here the message goes through the server end's transmission. Pumping delivers it to the
    // interpreter as the network would.
    ASSERT_EQ( SUCCESS, StartLongTransmission( server_.End(), accept.b.data(), accept.size(), TRANSMISSION_PRIORITY_NORMAL ) );
    server_.Pump( 3 );
    EXPECT_EQ( CLIENT_STATE_CONNECTED, client.state );
    EXPECT_EQ( 1u, Count( ConsoleText(), "connected.\n" ) );
}

}  // namespace
