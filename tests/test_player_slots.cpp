// Player slots: a socket as the world creates it, its player variables and
// menu actions, the one queue of console lines and HUD notices, and the
// replay recording with its file, its post as an analytics event, its size
// limit and the crash hook that saves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "cs_server_hud_message.h"
#include "s_ai.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_replay_sequence.h"
#include "s_vm_server.h"
#include "test_scripting_support.h"
#include "test_support.h"

namespace {

// Reads the whole file as raw bytes through a binary stream; a path that cannot be opened gives an
// empty vector rather than an error, so a missing file shows up as a size mismatch in the
// comparisons that use it.
std::vector<uint8_t> ReadBytes( const std::string &path ) {
    std::ifstream in( path, std::ios::binary );
    return std::vector<uint8_t>( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
}

// Truncates before writing, so each call replaces whatever an earlier case left at the path; an
// empty vector leaves an empty file behind.
void WriteBytes( const std::string &path, const std::vector<uint8_t> &bytes ) {
    std::ofstream out( path, std::ios::binary | std::ios::trunc );
    out.write( (const char *)bytes.data(), (std::streamsize)bytes.size() );
}

// Fixture whose helpers read socket variables and HUD queues through the same getters the game
// uses, presetting sentinel outputs so a test can tell a value the getter wrote from one it left
// alone.
class PlayerSlots : public ScriptingWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( ScriptingWorld::SetUp() );
        server.nc.transport_type = fixture_transport_;  // the passes send to the players
    }

    // Points straight into the world's socket array with no bounds check, so `i` must be below
    // INTERACTIVE_SOCKET_QTY.
    InteractiveSocket *Socket( int32_t i ) { return &world()->interactive_sockets[ i ]; }

    // The number variable as the getter reads it: the value (or -12345 when
    // it was not written) and the error text.
    std::pair<int32_t, std::string> Number( InteractiveSocket *socket, const char *name ) {
        MString key;
        MString error;
        MStringInit( &key );
        MStringInit( &error );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &key, name ) );
        // Preset so a getter that refuses the read leaves this value visible to the caller.
        int32_t value = -12345;
        // EXPECT rather than ASSERT: the getter returns SUCCESS even on a missing or wrong-kind
        // variable and reports that in `error`, and the helper must still return both halves.
        EXPECT_EQ( SUCCESS, InteractiveSocketGetNumberVariable( socket, &key, &value, &error ) ) << name;
        // The pair copies the texts into std::string before the MStrings are destroyed below,
        // since MStringText reads from their storage.
        std::pair<int32_t, std::string> read( value, MStringText( &error ) );
        MStringDestroy( &key );
        MStringDestroy( &error );
        return read;
    }

    // Text counterpart of Number: "unwritten" is preset in the output string so an untouched value
    // can be told from an empty one.
    std::pair<std::string, std::string> Text( InteractiveSocket *socket, const char *name ) {
        MString key;
        MString value;
        MString error;
        MStringInit( &key );
        MStringInit( &value );
        MStringInit( &error );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &key, name ) );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &value, "unwritten" ) );
        EXPECT_EQ( SUCCESS, InteractiveSocketGetTextVariable( socket, &key, &value, &error ) ) << name;
        std::pair<std::string, std::string> read( MStringText( &value ), MStringText( &error ) );
        MStringDestroy( &key );
        MStringDestroy( &value );
        MStringDestroy( &error );
        return read;
    }

    // Lists each queued message's type in queue order, so one vector compares both the kinds and
    // the order of console lines and notices.
    std::vector<int32_t> HudTypes( const InteractiveSocket *socket ) {
        std::vector<int32_t> types;
        for ( int32_t i = 0; i < MArraySize( &socket->hud_messages ); i++ ) {
            types.push_back( MARRAY_AT( &socket->hud_messages, server_hud_message_t, i ).type );
        }
        return types;
    }

    // For example, slot 2 maps to GamesFolder() + "/player_2.replay", the name each socket's
    // replay sequence is created with.
    std::string ReplayPath( int32_t i ) { return GamesFolder() + "/player_" + std::to_string( i ) + ".replay"; }
};

// --- The socket as created ------------------------------------------------------------

TEST_F( PlayerSlots, AFreshSocketHoldsTheEmptyValues ) {
    // Every slot is checked, not only the first, since the world builds all of them at creation.
    for ( int32_t s = 0; s < INTERACTIVE_SOCKET_QTY; s++ ) {
        const InteractiveSocket *socket = Socket( s );
        SCOPED_TRACE( "socket " + std::to_string( s ) );
        EXPECT_EQ( IS_STATE_EMPTY, socket->state );
        for ( const shortcut_t &shortcut : socket->hotbar ) {
            EXPECT_EQ( -1, shortcut.type );
            EXPECT_EQ( -1, shortcut.icon_resource_id );
            EXPECT_EQ( 0, shortcut.name.len );
        }
        EXPECT_EQ( -1, socket->selected_shortcut );
        EXPECT_EQ( 1, socket->custom_action_left );
        EXPECT_EQ( 1, socket->custom_action_right );
        EXPECT_EQ( REPLAY_MODE_RECORD, socket->replay_sequence.mode );
        EXPECT_EQ( ReplayPath( s ), MStringText( &socket->replay_sequence.file_name ) );
        EXPECT_EQ( 0, MArraySize( &socket->hud_elements ) ) << "HUD elements come with a client";
        EXPECT_EQ( 0, MArraySize( &socket->hud_messages_buffer ) );
        ASSERT_NE( nullptr, socket->sensors );
        // ASSERT, because the loop below indexes `sensors` up to `nb_sensors`.
        ASSERT_EQ( 6, socket->nb_sensors );
        for ( int32_t i = 0; i < socket->nb_sensors; i++ ) {
            EXPECT_EQ( 0, socket->sensors[ i ].data_status ) << "sensor " << i;
            EXPECT_EQ( 0, MArraySize( &socket->sensors[ i ].dyndata ) ) << "sensor " << i;
            // An element size of 1 makes each sensor's dynamic data a plain byte array.
            EXPECT_EQ( 1, socket->sensors[ i ].dyndata.element_size ) << "sensor " << i << " holds bytes";
        }
        EXPECT_EQ( 0, socket->invalid_message_count );
        EXPECT_EQ( 0, socket->highlight_mode );
        EXPECT_EQ( 0, MArraySize( &socket->highlighted_primitives ) );
        EXPECT_EQ( 52, socket->highlighted_primitives.element_size );
        EXPECT_EQ( 0, socket->glimpse_line.len );
        int32_t marked = 0;
        // Adds every flag of the 7 by 729 table, so a single set flag anywhere makes the sum
        // non-zero.
        for ( int32_t level = 0; level < 7; level++ ) {
            for ( int32_t cell = 0; cell < 729; cell++ ) {
                marked += socket->eye_chunk_flags[ level ][ cell ];
            }
        }
        EXPECT_EQ( 0, marked ) << "no chunk is owed to a socket nobody sees through";
    }
    // The four texts a menu reads before anything set them.
    for ( const char *name : { "open spell", "preview spell", "open discipline", "open skill" } ) {
        // Each of the four reads as an empty text with no error, so they exist as texts before any
        // write and a menu never gets "not found".
        EXPECT_EQ( std::make_pair( std::string(), std::string() ), Text( Socket( 0 ), name ) ) << name;
    }
}

TEST_F( PlayerSlots, VariablesOfTheWrongKindOrMissingAreRefusedInTheErrorText ) {
    InteractiveSocket *socket = Socket( 0 );
    MString error;
    MStringInit( &error );
    // Gives the socket one number variable, so the cases below can read a number both as a number
    // and as a text.
    ASSERT_EQ( SUCCESS, InteractiveSocketSetNumberVariable( socket, "active tab", 3, &error ) );
    MStringDestroy( &error );
    struct Case {
        const char *name;
        bool as_text;
        const char *value;  // as the getter leaves it
        const char *error;
        const char *fault;
    };
    // The value column holds the helpers' sentinels where the getter must leave the output alone:
    // -12345 for numbers, "unwritten" for texts.
    const Case cases[] = {
        { "extra menu state", false, "-12345", "'extra menu state': not found", "a missing number read as some value" },
        { "open spell", false, "-12345", "'open spell': 'number' expected", "a text read as a number" },
        { "active tab", false, "3", "", "a number not read" },
        { "active tab", true, "unwritten", "'active tab': 'text' expected", "a number read as a text" },
        { "nothing here", true, "unwritten", "'nothing here': not found", "a missing text read as empty" },
        { "open spell", true, "", "", "the empty text not read" },
    };
    for ( const Case &c : cases ) {
        if ( c.as_text ) {
            const auto read = Text( socket, c.name );
            EXPECT_EQ( c.value, read.first ) << c.fault;
            EXPECT_EQ( c.error, read.second ) << c.fault;
        } else {
            const auto read = Number( socket, c.name );
            // The number is compared as a string so the same table holds both kinds; the sentinel
            // appears as "-12345".
            EXPECT_EQ( c.value, std::to_string( read.first ) ) << c.fault;
            EXPECT_EQ( c.error, read.second ) << c.fault;
        }
    }
}

TEST_F( PlayerSlots, ConnectedMeansAClientHoldsTheSocket ) {
    // Indexed by the state value: 0 and 1 are not connected, 2 through 5 are; the loop runs up to
    // IS_STATE_STOPPING, so the array's six entries must cover it.
    const bool expected[] = { false, false, true, true, true, true };
    InteractiveSocket *socket = Socket( 3 );
    for ( int32_t state = 0; state <= IS_STATE_STOPPING; state++ ) {
        socket->state = state;
        EXPECT_EQ( expected[ state ], InteractiveSocketIsConnected( socket ) ) << "state " << state;
    }
    // Puts the socket back in the state it was created in, because the loop above leaves it at the
    // last state tried.
    socket->state = IS_STATE_EMPTY;
}

TEST_F( PlayerSlots, TheRefusedMessageCountStopsAtItsMaximum ) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t before;
        int64_t after;
    } cases[] = { { 0, 1 }, { max - 1, max }, { max, max } };
    InteractiveSocket *socket = Socket( 1 );
    for ( const auto &c : cases ) {
        socket->invalid_message_count = c.before;
        InteractiveSocketCountInvalidMessage( socket );
        EXPECT_EQ( c.after, socket->invalid_message_count ) << "from " << c.before;
    }
}

TEST_F( PlayerSlots, TheSensorsGoOnceAndTheSocketStillDestroys ) {
    InteractiveSocket *socket = Socket( 2 );
    // Twelve bytes of real storage give the destroy call something to free, so a leak would show
    // in the allocation balance.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &socket->sensors[ SENSOR_TIME ].dyndata, 12 ) );
    socket->sensors[ SENSOR_TIME ].data_status = NEW_DATA_AVAILABLE;
    InteractiveSocketSensorDestroy( socket );
    // Both the pointer and the count are cleared, which lets the second call below find nothing to
    // free.
    EXPECT_EQ( nullptr, socket->sensors );
    EXPECT_EQ( 0, socket->nb_sensors );
    InteractiveSocketSensorDestroy( socket );  // nothing left: nothing happens
    EXPECT_EQ( nullptr, socket->sensors );
    // The world's destruction at the end of the test destroys this socket
    // again; the allocation balance says whether the sensors leaked or went
    // twice.
}

TEST_F( PlayerSlots, TheSpellEditorActionsReadAsTheMenusSendThem ) {
    MString action;
    MStringInit( &action );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &action, "whatever was there" ) );
    // The refresh action replaces the old text: "whatever was there" is gone from the result,
    // which starts with the state assignment.
    ASSERT_EQ( SUCCESS, InteractiveSocketGetSpellEditorMenuRefreshAction( &action, "IS_MENU_STATE_SPELL_EDITOR_ROOT", -1 ) );
    EXPECT_STREQ( "player set number( \"spell editor menu state\", IS_MENU_STATE_SPELL_EDITOR_ROOT ); "
                  "player set number( \"extra menu state\", -1 ); universal menu update;",
                  MStringText( &action ) );
    // Unlike the refresh action, the open action appends, so the earlier selection stays at the
    // front of the result.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &action, "select_id( 4 ); " ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketGetSpellEditorOpenSpellAction( &action ) );
    EXPECT_STREQ( "select_id( 4 ); player set text( \"open spell\", open_spell ); player set number( \"spell editor "
                  "menu state\", IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT ); universal menu;",
                  MStringText( &action ) )
        << "the open action appends";
    // A null action is accepted and reports SUCCESS, with nothing to write into.
    EXPECT_EQ( SUCCESS, InteractiveSocketGetSpellEditorMenuRefreshAction( nullptr, "X", 0 ) );
    EXPECT_EQ( SUCCESS, InteractiveSocketGetSpellEditorOpenSpellAction( nullptr ) );
    MStringDestroy( &action );
}

// --- Console lines and HUD notices -----------------------------------------------------------

TEST_F( PlayerSlots, NoticesTakeTheirTypeFromTheAnchorAndLinesStayInOrder ) {
    InteractiveSocket *socket = AddScriptingPlayer();
    ASSERT_NE( nullptr, socket );
    // Clears whatever joining the world queued, so only this test's messages are counted.
    MArrayEmpty( &socket->hud_messages );
    const int32_t anchors[] = { 0, 3, 4, 5, 6, 7 };
    for ( int32_t anchor : anchors ) {
        // Arguments after the text are sound resource, icon resource, id, short sfx and its cancel
        // flag, as the checks on the last message below confirm.
        ASSERT_EQ( SUCCESS, InteractiveSocketHudMessage( socket, anchor, "notice", 5, 6, 7, 8, 1 ) );
    }
    EXPECT_EQ( ( std::vector<int32_t>{ 0, 2, 4, 4, 2, 3 } ), HudTypes( socket ) );
    const server_hud_message_t *last = &MARRAY_AT( &socket->hud_messages, server_hud_message_t, 5 );
    EXPECT_EQ( 7, last->anchor );
    EXPECT_EQ( 5, last->sound_resource );
    EXPECT_EQ( 6, last->icon_resource );
    EXPECT_EQ( 7, last->id );
    EXPECT_EQ( 8, last->short_sfx );
    EXPECT_EQ( 1, last->short_sfx_cancel );

    MArrayEmpty( &socket->hud_messages );
    // A console line enters the same queue as type 1, anchor 0 and -1 resources and id, as the
    // checks after it show.
    ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, "first\n" ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketHudMessage( socket, 3, "between", -1, -1, 2, 0, 0 ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, "second\n" ) );
    // A single queue keeps the arrival order: the notice stays between the two lines.
    EXPECT_EQ( ( std::vector<int32_t>{ 1, 2, 1 } ), HudTypes( socket ) ) << "lines and notices out of order";
    const server_hud_message_t *line = &MARRAY_AT( &socket->hud_messages, server_hud_message_t, 0 );
    EXPECT_EQ( 0, line->anchor );
    EXPECT_EQ( -1, line->sound_resource );
    EXPECT_EQ( -1, line->icon_resource );
    EXPECT_EQ( -1, line->id );
    EXPECT_STREQ( "first\n", MStringText( &line->text ) );
    EXPECT_EQ( ( std::vector<std::string>{ "first\n", "second\n" } ), ConsoleLines( socket ) );
    // A null socket is accepted and reports SUCCESS, so callers with no player need no check.
    EXPECT_EQ( SUCCESS, InteractiveSocketConsoleLog2( nullptr, "nobody\n" ) );
}

TEST_F( PlayerSlots, ThePassAfterTheCapTakesNoLineUntilTheConsoleIsSent ) {
    InteractiveSocket *socket = AddScriptingPlayer();
    ASSERT_NE( nullptr, socket );
    MArrayEmpty( &socket->hud_messages );
    // Marking the console as sent first resets the line count, so the cap is counted from zero
    // here.
    InteractiveSocketConsoleSent( socket );
    // One line over the cap of 256: the last one is dropped and counted in console_lines_dropped.
    for ( int32_t i = 0; i < 257; i++ ) {
        ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, "spam\n" ) );
    }
    // Notices are not held to the console cap, so 256 lines plus this notice make the 257 entries
    // checked below.
    ASSERT_EQ( SUCCESS, InteractiveSocketHudMessage( socket, 0, "a notice still goes", -1, -1, -1, 0, 0 ) );
    EXPECT_EQ( 256, ConsoleLineCount( socket ) ) << "the 257th line was taken";
    EXPECT_EQ( 1, socket->console_lines_dropped );
    EXPECT_EQ( 257, MArraySize( &socket->hud_messages ) );
    MArrayEmpty( &socket->hud_messages );
    // A send resets both the line count and the dropped count, so the next line is taken again.
    InteractiveSocketConsoleSent( socket );
    ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, "after the send\n" ) );
    EXPECT_EQ( 1, ConsoleLineCount( socket ) );
    EXPECT_EQ( 0, socket->console_lines_dropped );
}

// --- Replays ------------------------------------------------------------------------------------

TEST_F( PlayerSlots, ThreeTicksWithoutACommandSaveSixtyBytes ) {
    // Analytics is started first because saving a replay also posts it as an event.
    AnalyticsUp();
    InteractiveSocket *socket = AddScriptingPlayer();
    ASSERT_NE( nullptr, socket );
    EXPECT_EQ( "", Run( socket, "replay_record" ) );
    // Three ticks with no input give three motion records.
    Step( 3 );
    EXPECT_EQ( 3, MArraySize( &socket->replay_sequence.replay_motion_flags ) ) << "one record per tick";
    EXPECT_EQ( "", Run( socket, "replay_save" ) );
    // 36 zero bytes follow, that is 3 records of 12 bytes each.
    std::vector<uint8_t> expected = { 0x2C, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0 };
    expected.insert( expected.end(), 36, 0 );  // no input: flags 0, both deltas +0.0
    // Twelve more bytes close the file: 12 + 36 + 12 = 60 bytes, the size the test name gives.
    const std::vector<uint8_t> tail = { 8, 0, 0, 0, 0, 0, 0, 0, 0x18, 0, 0, 0 };
    expected.insert( expected.end(), tail.begin(), tail.end() );
    EXPECT_EQ( expected, ReadBytes( ReplayPath( 0 ) ) );
    EXPECT_EQ( REPLAY_MODE_RECORD, socket->replay_sequence.mode ) << "saving stopped the recording";
}

TEST_F( PlayerSlots, WhatThePlayerTypesDuringAReplayIsRefusedOncePerTick ) {
    AnalyticsUp();
    InteractiveSocket *socket = AddScriptingPlayer();
    ASSERT_NE( nullptr, socket );
    EXPECT_EQ( "", Run( socket, "replay_record" ) );
    Step( 2 );
    EXPECT_EQ( "", Run( socket, "replay_save" ) );
    // Saving then loading switches the socket from recording to playing back the two recorded
    // ticks.
    EXPECT_EQ( "", Run( socket, "replay_load" ) );
    ASSERT_EQ( REPLAY_MODE_REPLAY, socket->replay_sequence.mode );

    // A typed command gets the refusal text and never reaches the command queue.
    EXPECT_EQ( REPLAY_COMMANDS_IGNORED, Type( socket, "shortcut_select( 3 )" ) );
    EXPECT_EQ( 0, MArraySize( &socket->command_queue ) );
    // Two commands in one tick: one answer.
    MString command;
    MStringInit( &command );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &command, "shortcut_select( 4 )" ) );
    // Queued directly, bypassing Type, so two commands wait in the same tick.
    ASSERT_EQ( SUCCESS, InteractiveSocketQueueCommand( socket, &command ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketQueueCommand( socket, &command ) );
    MStringDestroy( &command );
    const int32_t before = ConsoleLineCount( socket );
    // Taking the commands drains both from the queue but prints the refusal only once for the
    // tick.
    ASSERT_EQ( SUCCESS, AIInteractiveTakeCommands( socket, &socket->monster_neid ) ) << ErrorText();
    EXPECT_EQ( REPLAY_COMMANDS_IGNORED, ConsoleSince( socket, before ) );
    EXPECT_EQ( 0, MArraySize( &socket->command_queue ) );
    // The two recorded ticks play out, after which playback turns itself off and prints
    // REPLAY_FINISHED.
    Step( 2 );
    EXPECT_EQ( -1, socket->selected_shortcut ) << "a refused command ran";
    EXPECT_EQ( REPLAY_MODE_OFF, socket->replay_sequence.mode );
    EXPECT_EQ( REPLAY_FINISHED, ConsoleSince( socket, before + 1 ) );
}

TEST_F( PlayerSlots, ASavedFileIsPostedInUrlSafeBase64 ) {
    AnalyticsUp();
    ReplaySequence *sequence = &Socket( 0 )->replay_sequence;
    // One byte over 900,000: the case below expects the size to be reported while the data is left
    // empty.
    const std::vector<uint8_t> big( 900001, 0x41 );
    const struct {
        std::vector<uint8_t> file;
        int32_t size;
        const char *data;
        const char *fault;
    } cases[] = {
        { { 0x00 }, 1, "AA==", "one byte is not two characters and two pads" },
        { { 0xFB, 0xFF }, 2, "-_8=", "the standard alphabet, not the URL-safe one" },
        { { 0x00, 0x00, 0x00 }, 3, "AAAA", "three bytes padded" },
        { {}, 0, "", "an empty file" },
        { big, 900001, "", "a file above 900,000 bytes posted whole" },
    };
    // Each case must add exactly one event, so the running count catches a double post or a
    // missing one.
    size_t posted = 0;
    for ( const auto &c : cases ) {
        WriteBytes( ReplayPath( 0 ), c.file );
        MString problem;
        MStringInit( &problem );
        ASSERT_EQ( SUCCESS, ReplaySequencePostSavedFile( sequence, &problem ) ) << ErrorText();
        EXPECT_STREQ( "", MStringText( &problem ) ) << c.fault;
        MStringDestroy( &problem );
        const auto events = AnalyticsEvents();
        ASSERT_EQ( ++posted, events.size() ) << c.fault;
        EXPECT_EQ( "assertion_replay_sequence", events.back()[ "name" ] ) << c.fault;
        EXPECT_EQ( c.size, events.back()[ "data" ][ "replay_binary_size" ] ) << c.fault;
        EXPECT_EQ( c.data, events.back()[ "data" ][ "replay_binary_data" ] ) << c.fault;
    }
    // A file that is not there: the problem, and nothing posted.
    std::remove( ReplayPath( 0 ).c_str() );
    MString problem;
    MStringInit( &problem );
    ASSERT_EQ( SUCCESS, ReplaySequencePostSavedFile( sequence, &problem ) );
    EXPECT_NE( 0, problem.len ) << "a missing file posted silently";
    MStringDestroy( &problem );
    EXPECT_EQ( posted, AnalyticsEvents().size() );
}

TEST_F( PlayerSlots, ReplaySavePostsOncePerPlayingSocket ) {
    AnalyticsUp();
    // Two playing players take slots 0 and 1, the two files checked below.
    ASSERT_NE( nullptr, AddScriptingPlayer() );
    ASSERT_NE( nullptr, AddPlayer( SERVER_SPAWN_BLOCK_X + 40, SERVER_SPAWN_BLOCK_Z ) );
    // A connected socket that is not playing must get no file, which slots 2 and 3 not existing
    // afterwards confirms.
    Socket( 2 )->state = IS_STATE_CONNECTED;  // connected, not playing: no file
    EXPECT_EQ( "", Run( Socket( 0 ), "replay_save" ) );
    Socket( 2 )->state = IS_STATE_EMPTY;
    const auto events = AnalyticsEvents();
    ASSERT_EQ( 2u, events.size() );
    for ( int32_t i = 0; i < 2; i++ ) {
        EXPECT_EQ( "assertion_replay_sequence", events[ i ][ "name" ] );
        // The size each event reports must equal the file actually written for that slot.
        EXPECT_EQ( (int32_t)ReadBytes( ReplayPath( i ) ).size(), events[ i ][ "data" ][ "replay_binary_size" ] );
    }
    EXPECT_FALSE( std::filesystem::exists( ReplayPath( 2 ) ) );
    EXPECT_FALSE( std::filesystem::exists( ReplayPath( 3 ) ) );
}

TEST_F( PlayerSlots, TheCrashHookSavesAndPostsThePlayingPlayers ) {
    AnalyticsUp();
    MString text;
    MStringInit( &text );
    // Nobody plays: nothing written, nothing posted.
    EXPECT_EQ( 0, ServerAssertionHook( &text ) );
    EXPECT_STREQ( "", MStringText( &text ) );
    EXPECT_FALSE( std::filesystem::exists( ReplayPath( 0 ) ) );
    EXPECT_EQ( 0u, AnalyticsEvents().size() );

    ASSERT_NE( nullptr, AddScriptingPlayer() );
    // One tick gives the recording at least one record to save.
    Step( 1 );
    EXPECT_EQ( 0, ServerAssertionHook( &text ) ) << ErrorText();
    EXPECT_STREQ( "", MStringText( &text ) );
    const std::vector<uint8_t> file = ReadBytes( ReplayPath( 0 ) );
    // The file must be at least 4 + 8 + 4 + 8 = 24 bytes long.
    EXPECT_GE( file.size(), 4u + 8u + 4u + 8u );
    const auto events = AnalyticsEvents();
    ASSERT_EQ( 1u, events.size() );
    EXPECT_EQ( (int32_t)file.size(), events[ 0 ][ "data" ][ "replay_binary_size" ] );
    // Only the renamed file stays beside it: no temporary one.
    int32_t files = 0;
    for ( const auto &entry : std::filesystem::directory_iterator( GamesFolder() ) ) {
        // Counts names that begin with "player_"; a leftover temporary file would push the count
        // above one.
        files += entry.path().filename().string().rfind( "player_", 0 ) == 0 ? 1 : 0;
    }
    EXPECT_EQ( 1, files );

    // A file that cannot be written is the hook's reported problem, not a crash.
    std::filesystem::remove( ReplayPath( 0 ) );
    // A directory at the file's path makes the save fail without removing write access to the
    // folder.
    std::filesystem::create_directory( ReplayPath( 0 ) );
    EXPECT_EQ( 0, ServerAssertionHook( &text ) ) << ErrorText();
    EXPECT_NE( 0, text.len ) << "a failed save reported nothing";
    // Still one event: the failed save must not be posted.
    EXPECT_EQ( 1u, AnalyticsEvents().size() ) << "a failed save was posted";
    // Removes the directory so it cannot get in the way of later tests.
    std::filesystem::remove( ReplayPath( 0 ) );
    MStringDestroy( &text );
}

// The entity library's numbers mean the same for every player: one player's
// spell that writes one is refused, and another player's tab key still opens
// the tab the library names.
TEST_F( PlayerSlots, ASpellCannotRenumberTheTabsOfAnotherPlayer ) {
    InteractiveSocket *writer = AddScriptingPlayer();
    ASSERT_NE( nullptr, writer );
    InteractiveSocket *other = AddPlayer( SERVER_SPAWN_BLOCK_X + 40, SERVER_SPAWN_BLOCK_Z );
    ASSERT_NE( nullptr, other );
    const int32_t before = ConsoleLineCount( writer );
    // The refusal is read from the writer's console; the line of the other player below checks
    // that the value itself did not move.
    Type( writer, "set number( TAB_HEALTH, 3 )" );
    Step( 2 );
    EXPECT_EQ( "Error in 'set number': 'tab_health' is a constant of the library, no spell may change it.\nSpell "
               "stopped.\n",
               ConsoleSince( writer, before ) );
    Type( other, "player_menu_tab( TAB_HEALTH )" );
    Step( 2 );
    // The other player's tab key must still open tab 1, the number the test expects the library to
    // give TAB_HEALTH.
    EXPECT_EQ( 1, Number( other, "active tab" ).first ) << "the other player's health tab was renumbered";
}

TEST_F( PlayerSlots, ARecordingStopsOnceAtItsLimit ) {
    // A temporary file stands in for the server log so the stop lines can be counted; the old log
    // is kept and restored before reading.
    FILE *log = tmpfile();
    ASSERT_NE( nullptr, log );
    FILE *kept = server.log;
    server.log = log;
    InteractiveSocket *socket = AddScriptingPlayer();
    ASSERT_NE( nullptr, socket );
    EXPECT_EQ( "", Run( socket, "replay_record" ) );
    ReplaySequence *sequence = &socket->replay_sequence;
    // 85 records take 85 x 12 = 1020 bytes, which fit in 1024; an 86th would need 1032.
    sequence->record_bytes_max = 1024;
    // 85 motion records of 12 bytes fit 1 KiB; the 86th tick stops it.
    for ( int32_t i = 0; i < 200 && sequence->mode == REPLAY_MODE_RECORD; i++ ) {
        Step( 1 );
    }
    EXPECT_EQ( REPLAY_MODE_OFF, sequence->mode );
    EXPECT_EQ( 85, MArraySize( &sequence->replay_motion_flags ) );
    Step( 3 );
    EXPECT_EQ( 85, MArraySize( &sequence->replay_motion_flags ) ) << "recording went on past its limit";
    // A command beyond the limit of a new recording is not recorded either.
    sequence->record_bytes_max = 12 + 12 + 20;
    EXPECT_EQ( "", Run( socket, "replay_record" ) );
    EXPECT_EQ( REPLAY_MODE_RECORD, sequence->mode ) << "replay_record did not start again";
    EXPECT_EQ( 0, MArraySize( &sequence->replay_motion_flags ) );
    Step( 1 );
    EXPECT_EQ( "", Type( socket, "shortcut_select( 3 )" ) );  // 12 + 21 bytes: past the limit
    EXPECT_EQ( REPLAY_MODE_OFF, sequence->mode );
    EXPECT_EQ( 0, MArraySize( &sequence->commands ) );
    EXPECT_EQ( 1, MArraySize( &sequence->replay_motion_flags ) );
    // The log is restored before the file is read so no later line lands in the file being read.
    server.log = kept;
    // Flushing and rewinding make every buffered line readable from the start.
    fflush( log );
    rewind( log );
    std::string written;
    char chunk[ 512 ];
    size_t n = 0;
    while ( ( n = fread( chunk, 1, sizeof( chunk ), log ) ) > 0 ) {
        written.append( chunk, n );
    }
    fclose( log );
    const std::string line = "Replay recording of player 0 stopped at its limit of";
    size_t count = 0;
    // Counts every occurrence of the stop line; two stops must give exactly two, one per stop.
    for ( size_t at = written.find( line ); at != std::string::npos; at = written.find( line, at + 1 ) ) {
        count++;
    }
    EXPECT_EQ( 2u, count ) << "one line per stop:\n" << written;
}

}  // namespace
