// The server command host and its seven commands, run on the world as the
// server makes it, read back from the player's console; the replay files the
// replay commands write and read.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cs_marray_uint8.h"
#include "cs_ms_edit.h"
#include "cs_ms_vm_base.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "s_replay_sequence.h"
#include "s_send_queue.h"
#include "s_sim_hands.h"
#include "s_vm_server.h"
#include "s_vm_thread_context_server.h"
#include "test_scripting_support.h"

namespace {

// Reads the whole file at path into a byte vector through stream iterators. A file that cannot be
// opened gives an empty vector rather than an error, so callers detect that by checking the size
// or the contents.
std::vector<uint8_t> ReadBytes( const std::string &path ) {
    std::ifstream in( path, std::ios::binary );
    return std::vector<uint8_t>( ( std::istreambuf_iterator<char>( in ) ), std::istreambuf_iterator<char>() );
}

// Fixture over ScriptingWorld. Each test makes its player with AddPlayer, starts the world with
// StartRunning when it needs a running game, and compares the text Run returns for a socket with
// what the command should print.
class ServerCommands : public ScriptingWorld {
  protected:
    // The command parser's code: a command's one-shot script must leave it.
    int32_t CommandCode() { return world()->server_host.common_parser.byte_code.nb_elements; }
};

TEST_F( ServerCommands, PauseTwicePausesThenResumes ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    StartRunning();
    // Taken after StartRunning, so only code left by the two pause commands would change the
    // count.
    const int32_t code = CommandCode();
    // The same command toggles the state. The first call suspends a running world, and the second
    // call resumes the suspended one.
    EXPECT_EQ( "Game paused.\n", Run( socket, "pause" ) );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    EXPECT_EQ( "Game resumed.\n", Run( socket, "pause" ) );
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state );
    EXPECT_EQ( code, CommandCode() ) << "a command's one-shot script stayed in the parser";
}

TEST_F( ServerCommands, GameSaveSavesAndQuits ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    StartRunning();
    // A save here both saves and quits. The world stays in WORLD_STATE_SAVING, and the player's
    // socket leaves the playing state and lets go of its entity.
    EXPECT_EQ( "Saving... done.\n", Run( socket, "game_save" ) );
    EXPECT_EQ( WORLD_STATE_SAVING, world()->state ) << "the game went on after its save and quit";
    EXPECT_NE( IS_STATE_PLAYING, socket->state ) << "the player still plays after the quit";
    EXPECT_FALSE( NeidIsValid( &socket->monster_neid ) ) << "the socket still holds its entity after the quit";
}

TEST_F( ServerCommands, CommandsWithoutAGameAreRefused ) {
    // Slot 0 is marked connected by hand, with no AddPlayer and no StartRunning. The world
    // therefore stays in WORLD_STATE_NONE, and each row's command must fail with its own message.
    InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
    socket->state = IS_STATE_CONNECTED;
    struct Row {
        const char *command;
        const char *shown;
        const char *fault;
    } rows[] = {
        { "pause", "Error in 'pause': impossible to pause when the game is not running.\nSpell stopped.\n",
          "pause without a game" },
        { "game_save", "Error in 'game_save': impossible to save when the game is not running.\nSpell stopped.\n",
          "a save without a game" },
        { "replay_step",
          "Error in 'replay_step': in order to use step by step replay, you need to pause first.\nSpell stopped.\n",
          "a step without a paused game" },
        { "wake_up_force", "Error in 'wake_up_force': there is no active player.\nSpell stopped.\n",
          "waking without a running game" },
    };
    // One count serves every row, because each failed command must leave the parser's code exactly
    // as it found it.
    const int32_t code = CommandCode();
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.shown, Run( socket, r.command ) ) << r.fault;
        EXPECT_EQ( WORLD_STATE_NONE, world()->state ) << r.fault;
        EXPECT_EQ( code, CommandCode() ) << r.fault << ": a failed command's script stayed in the parser";
    }
    // Puts back the slot that was marked connected by hand at the start.
    socket->state = IS_STATE_EMPTY;
}

TEST_F( ServerCommands, ReplayStepNeedsAPauseAndRunsOneTick ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    StartRunning();
    EXPECT_EQ( "Error in 'replay_step': in order to use step by step replay, you need to pause first.\n"
               "Spell stopped.\n",
               Run( socket, "replay_step" ) );
    // The refused step must not arm the flag the main loop reads after a tick.
    EXPECT_FALSE( server.pause_after_step );
    EXPECT_EQ( "Game paused.\n", Run( socket, "pause" ) );
    // A step on a paused game prints nothing. It resumes the world and sets pause_after_step.
    EXPECT_EQ( "", Run( socket, "replay_step" ) );
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state ) << "the step did not resume the world";
    EXPECT_TRUE( server.pause_after_step ) << "the main loop would not pause after the tick";
    // The command came in with the pass's messages, after its clock step: the
    // pass simulates once at the same tick, then the game is paused again.
    const int64_t tick = world()->tick;
    // The pass below runs over the fixture's transport instead of whatever the connection held.
    server.nc.transport_type = fixture_transport_;
    // The simulate pass runs the one tick the step allows. Because pause_after_step is set, it
    // then suspends the world and clears the flag.
    ASSERT_EQ( SUCCESS, ServerSimulatePass() ) << ErrorText();
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state ) << "the step did not pause the game again";
    EXPECT_FALSE( server.pause_after_step );
    // A run pass on the suspended world must leave the tick where it stood before the step's pass.
    ASSERT_EQ( SUCCESS, ServerRunPass() ) << ErrorText();
    EXPECT_EQ( tick, world()->tick ) << "a paused game's clock moved";
}

TEST_F( ServerCommands, WakeUpForceWakesOnlyASleeper ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    StartRunning();
    entity_t *entity = NeidToEcCore( &socket->monster_neid );
    // Clearing the flag first means its value after each command shows whether that command woke
    // the player.
    entity->flags &= ~ENTITY_FLAG_CANNOT_SLEEP;
    // A conscious entity is refused, and the flag must stay clear.
    EXPECT_EQ( "Error in 'wake_up_force': you are conscious.\nSpell stopped.\n", Run( socket, "wake_up_force" ) );
    EXPECT_EQ( 0u, entity->flags & ENTITY_FLAG_CANNOT_SLEEP );
    // With conscious at 0 the entity counts as a sleeper. The command then sets
    // ENTITY_FLAG_CANNOT_SLEEP so the simulation wakes it.
    entity->conscious = 0;
    EXPECT_EQ( "Waking up...\n", Run( socket, "wake_up_force" ) );
    EXPECT_NE( 0u, entity->flags & ENTITY_FLAG_CANNOT_SLEEP ) << "the simulation would not wake the player";
    // With the sleep statistics on, the night's figures come before the wake.
    world()->enable_sleep_statistics = true;
    // The entity is still unconscious from the previous step, so this third command wakes it
    // again, now with statistics printed.
    const std::string shown = Run( socket, "wake_up_force" );
    world()->enable_sleep_statistics = false;
    EXPECT_EQ( 0u, shown.find( "Time elapsed: " ) ) << shown;
    // 13 is the length of "Waking up...\n", so the wake text must be the last thing printed. The
    // statistics must begin at offset 0.
    EXPECT_EQ( shown.size() - 13, shown.rfind( "Waking up...\n" ) ) << shown;
    entity->conscious = 1;
    // A connection without a body is not an active player (never an assertion).
    InteractiveSocket *bodiless = &world()->interactive_sockets[ 1 ];
    bodiless->state = IS_STATE_CONNECTED;
    EXPECT_EQ( "Error in 'wake_up_force': there is no active player.\nSpell stopped.\n",
               Run( bodiless, "wake_up_force" ) );
    bodiless->state = IS_STATE_EMPTY;
}

TEST_F( ServerCommands, CompileErrorsStartNoThread ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    const int32_t code = CommandCode();
    struct Row {
        const char *command;
        const char *fault;
    } rows[] = {
        { "pause(", "an unfinished call" },
        { "}", "a closing brace would end the wrapper" },
        { "script x() { pause; }", "a declaring keyword" },
        { "teleport( 1, 2 )", "a sentient instruction reached the server" },
        { "data\\scripts\\x.sigil", "a file name is not a command" },
    };
    for ( const Row &r : rows ) {
        const std::string shown = Run( socket, r.command );
        // Guarantees at least two characters, so the substr call below has a valid start.
        ASSERT_GE( shown.size(), 2u ) << r.fault;
        // A compile message ends with ".\n". The absence of "Spell stopped" shows that no thread
        // started.
        EXPECT_EQ( ".\n", shown.substr( shown.size() - 2 ) ) << r.fault << ": " << shown;
        EXPECT_EQ( std::string::npos, shown.find( "Spell stopped" ) ) << r.fault << ": it ran";
        // A refused compile must not append the wrapper's code to the parser.
        EXPECT_EQ( code, CommandCode() ) << r.fault << ": code was added";
    }
    // The lone brace is run again just to look for this number in its message.
    EXPECT_NE( std::string::npos, Run( socket, "}" ).find( "401" ) ) << "the one-line driver's refusal";
}

TEST_F( ServerCommands, AWaitingCommandIsEndedAtOnce ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    const int32_t code = CommandCode();
    // A tick wait is refused with the fixed text. The script that would have waited is removed
    // from the parser at once.
    EXPECT_EQ( SERVER_COMMANDS_CAN_NOT_WAIT_TEXT, Run( socket, "wait ticks( 5 )" ) );
    EXPECT_EQ( code, CommandCode() ) << "the waiting command's script stayed in the parser";
    // Seconds are no ticks for a command: this wait is over at once.
    EXPECT_EQ( "", Run( socket, "wait( 2.5 )" ) );
    // The context went back to the pool: the next command runs on it.
    StartRunning();
    EXPECT_EQ( "Game paused.\n", Run( socket, "pause" ) );
}

// A "$" command builds its menu in the player's own menu and sends it to
// that player, as a spell's menu goes; a command no connection sent has no
// menu to build.
TEST_F( ServerCommands, AMenuCommandShowsItsMenu ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    // Empties the send queue first, so the lookup below finds only this command's message.
    ServerQueueEmpty();
    const char *command = "menu_stack( vertical, 200, 100 ); menu_add_label( \"Saved games\", \"\", \"\", \"\" ); "
                          "menu_stack_end; menu_send";
    EXPECT_EQ( "", Run( socket, command ) );
    const MArray *sent = WaitingMessage( socket, SERVER_MESSAGE_SERVER_MENU );
    ASSERT_NE( nullptr, sent ) << "no menu went to the player";
    const std::vector<DecodedControl> controls = DecodeMenuMessage( sent );
    // Two controls: the vertical stack and its label. menu_stack_end adds no control of its own.
    ASSERT_EQ( 2u, controls.size() );
    EXPECT_EQ( CONTROL_STACK_VERTICAL, controls[ 0 ].type );
    EXPECT_EQ( 200, controls[ 0 ].width );
    EXPECT_EQ( CONTROL_LABEL, controls[ 1 ].type );
    EXPECT_EQ( "Saved games", controls[ 1 ].text );
    // Sending the menu must empty the player's own menu so the next one starts fresh.
    EXPECT_TRUE( MenuDefinitionIsEmpty( &socket->own_menu ) ) << "the sent menu was not emptied";
    ServerQueueEmpty();
    // A null socket stands for a command no connection sent. It prints nothing and must queue
    // nothing.
    EXPECT_EQ( "", Run( nullptr, command ) );
    EXPECT_EQ( 0, ServerQueuedCount() ) << "a command without a player sent a menu";
}

TEST_F( ServerCommands, LogLinesCarryTheWorldsTick ) {
    const std::string path = TestTempDir() + "/command_log.txt";
    std::FILE *file = std::fopen( path.c_str(), "wb" );
    ASSERT_NE( nullptr, file );
    // The tick is saved so it can be put back. The later tests then see the world's own clock.
    const int64_t saved_tick = world()->tick;
    world()->tick = 42;
    EXPECT_EQ( SUCCESS, VmLogMessageServer( file, "removed %d\n", 5 ) );
    world()->tick = 1234567;
    EXPECT_EQ( SUCCESS, VmLogMessageServer( file, "%s", "late\n" ) );
    world()->tick = saved_tick;
    std::fclose( file );
    const std::vector<uint8_t> bytes = ReadBytes( path );
    // The tick goes in brackets before the message. Tick 42 is padded to "[    42]", while the
    // seven-digit 1234567 widens the field instead of being cut.
    EXPECT_EQ( "[    42] removed 5\n[ 1234567] late\n", std::string( bytes.begin(), bytes.end() ) );
}

TEST_F( ServerCommands, NoHostPropertyReachesACommand ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    // A property call from a command must not find 'gravity'. It fails with the usual error text
    // and stops the spell.
    EXPECT_EQ( "Error in 'property_seti': property 'gravity' does not exist.\nSpell stopped.\n",
               Run( socket, "property_seti( \"gravity\", 3 )" ) );
}

TEST_F( ServerCommands, APauseTheMessageLayerRefusesWaitsAndHoldsTheWorld ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    StartRunning();
    // A server end whose client never acknowledges: its slots fill up.
    network_connection_t saved = server.nc;
    // A fresh server-role connection with no client behind it, so nothing it sends is ever
    // acknowledged.
    NetworkInit( &server.nc );
    ASSERT_EQ( SUCCESS, NetworkCreate( &server.nc, nullptr, ServerInterpretMessage, NETWORK_ROLE_SERVER,
                                       MUTEX_SERVER_TRANSPORT_RING ) );
    const uint8_t filler[ 4 ] = { 1, 0, 0, 0 };
    int32_t queued = 0;
    // Queues 4-byte transmissions until one is refused. The 100000 cap ends the loop if none ever
    // is.
    while ( StartLongTransmission( &server.nc, filler, 4, TRANSMISSION_PRIORITY_NORMAL ) == SUCCESS && queued < 100000 ) {
        queued++;
    }
    // Even with the message layer full, the pause is still taken at the world level.
    EXPECT_EQ( "Game paused.\n", Run( socket, "pause" ) );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state ) << "the player's pause was not taken";
    // Flushing must keep the refused pause message waiting exactly once and set send_blocked. The
    // world is then held until the message goes out.
    ServerSendQueued();
    EXPECT_EQ( 1, WaitingCount( socket, SERVER_MESSAGE_PAUSE ) ) << "the refused pause message was lost";
    EXPECT_EQ( 1, server.nc.send_blocked ) << "a refused message does not hold the world";
    // Clears the block before the connection is destroyed, then puts the fixture's connection
    // back.
    server.nc.send_blocked = 0;
    NetworkDestroy( &server.nc );
    server.nc = saved;
}

// --- The command thread's record ---------------------------------------------------------

TEST( ServerCommandThread, ReadsBackItsBaseFormAndRefusesAShortOne ) {
    TestCoreUp();
    vm_thread_context_server_t written;
    vm_thread_context_server_t read;
    ASSERT_EQ( SUCCESS, vm_thread_context_server_tCreate( &written ) );
    ASSERT_EQ( SUCCESS, vm_thread_context_server_tCreate( &read ) );
    // Starts the record's base at ip 7 with ACTION_ON_RETURN_REMOVE_SCRIPT, so the read-back can
    // check both fields.
    ASSERT_EQ( SUCCESS, vm_thread_context_base_tStartScalar( &written.base, 7, ACTION_ON_RETURN_REMOVE_SCRIPT ) );
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( SUCCESS, vm_thread_context_server_tSerialize( &written, &bytes ) );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, vm_thread_context_server_tDeserialize( &read, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // The cursor must end exactly at the size of the form, so nothing trails or is left unread.
    EXPECT_EQ( MArraySize( &bytes ), cursor ) << "the reader did not take the whole form";
    EXPECT_EQ( 7, read.base.ip );
    EXPECT_EQ( ACTION_ON_RETURN_REMOVE_SCRIPT, read.base.action_on_return );
    EXPECT_TRUE( vm_thread_context_server_tCompare( &read, &read ) );
    // The comparison must tell apart these two records even though read was filled from written's
    // form.
    EXPECT_FALSE( vm_thread_context_server_tCompare( &read, &written ) ) << "two records compared equal";
    // Drops the last byte. Deserialize still returns SUCCESS but sets valid to false, so a short
    // form is reported through valid, not through the return code.
    MArrayTruncate( &bytes, MArraySize( &bytes ) - 1 );
    cursor = 0;
    valid = true;
    ASSERT_EQ( SUCCESS, vm_thread_context_server_tDeserialize( &read, &bytes, &cursor, &valid ) );
    EXPECT_FALSE( valid ) << "a short form was accepted";
    MArrayDestroy( &bytes );
    vm_thread_context_server_tDestroy( &read );
    vm_thread_context_server_tDestroy( &written );
}

// --- Replays -------------------------------------------------------------------------------

TEST_F( ServerCommands, AReplaySavedAndLoadedBackHoldsTheSameRecords ) {
    AnalyticsUp();  // a saved replay is also posted
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    ASSERT_EQ( IS_STATE_PLAYING, socket->state );
    ReplaySequence *sequence = &socket->replay_sequence;
    EXPECT_EQ( REPLAY_MODE_RECORD, sequence->mode ) << "a socket records from its creation";
    // A motion recorded before replay_record gives that command an old recording to throw away.
    ASSERT_EQ( SUCCESS, ReplaySequenceRecordMotion( sequence, 9, 1.0f, 2.0f ) );
    EXPECT_EQ( "", Run( socket, "replay_record" ) );
    EXPECT_EQ( 0, MArraySize( &sequence->replay_motion_flags ) ) << "replay_record kept the old recording";
    // Three ticks of motion and one four-letter command at tick 5.
    ASSERT_EQ( SUCCESS, ReplaySequenceRecordMotion( sequence, 0x5u, 0.5f, -1.0f ) );
    ASSERT_EQ( SUCCESS, ReplaySequenceRecordMotion( sequence, 0x0u, 0.0f, 0.0f ) );
    ASSERT_EQ( SUCCESS, ReplaySequenceRecordMotion( sequence, 0x81u, -0.25f, 90.0f ) );
    MArray queue;
    MArrayCreate( &queue, (int32_t)sizeof( MString ), &mstring_class_methods );
    MString command;
    MStringInit( &command );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &command, "kill" ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &queue, &command ) );
    // In record mode, syncing stores each queued command with tick 5 and leaves the queue as it
    // was.
    ASSERT_EQ( SUCCESS, ReplaySequenceSyncCommands( sequence, &queue, 5 ) );
    EXPECT_EQ( 1, MArraySize( &queue ) ) << "recording emptied the queue";
    // Emptied so that the replay's hand-out below can be counted from zero.
    MArrayEmpty( &queue );

    // The replay for slot 0 is written as player_0.replay in the games folder.
    EXPECT_EQ( "", Run( socket, "replay_save" ) );
    const std::vector<uint8_t> bytes = ReadBytes( GamesFolder() + "/player_0.replay" );
    // Block 1: 44 bytes (count 3, size 12, 3 x 12); block 2: 8 + 17 bytes.
    ASSERT_EQ( 4u + 44u + 4u + 25u, bytes.size() );
    // Covers block 1's length, its count, its element size and the first record.
    const uint8_t expected_head[] = { 44, 0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x3f, 0, 0, 0x80, 0xbf };
    EXPECT_EQ( 0, memcmp( expected_head, bytes.data(), sizeof( expected_head ) ) ) << "block 1's first record";
    // Block 2 has its length 25, count 1 and element size 24, then the entry. Within the entry are
    // the text's length of 4, "kill" and a trailing zero.
    const uint8_t expected_tail[] = { 25, 0, 0, 0, 1, 0, 0, 0, 24, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,
                                      4, 0, 0, 0, 'k', 'i', 'l', 'l', 0 };
    // Block 2 starts at offset 48, which is the 4-byte length plus block 1's 44 bytes.
    EXPECT_EQ( 0, memcmp( expected_tail, bytes.data() + 48, sizeof( expected_tail ) ) ) << "block 2";

    // Forget the recording, then read it back.
    ReplaySequenceEmpty( sequence );
    EXPECT_EQ( "", Run( socket, "replay_load" ) );
    // Loading switches the sequence from recording to replaying.
    EXPECT_EQ( REPLAY_MODE_REPLAY, sequence->mode );
    ASSERT_EQ( 3, MArraySize( &sequence->replay_motion_flags ) );
    const replay_motion_t *last = &MARRAY_AT( &sequence->replay_motion_flags, replay_motion_t, 2 );
    EXPECT_EQ( 0x81u, last->motion_flags );
    EXPECT_EQ( -0.25f, last->pitch_delta );
    EXPECT_EQ( 90.0f, last->yaw_delta );
    ASSERT_EQ( 1, MArraySize( &sequence->commands ) );
    EXPECT_EQ( 5, MARRAY_AT( &sequence->commands, ReplayCommandEntry, 0 ).tick );
    EXPECT_STREQ( "kill", MStringText( &MARRAY_AT( &sequence->commands, ReplayCommandEntry, 0 ).text ) );

    // Replaying: the command enters the queue at the first tick 5 or later.
    ASSERT_EQ( SUCCESS, ReplaySequenceSyncCommands( sequence, &queue, 4 ) );
    EXPECT_EQ( 0, MArraySize( &queue ) ) << "handed out before its tick";
    // Tick 7 is past tick 5, so a command whose exact tick was skipped is still delivered.
    ASSERT_EQ( SUCCESS, ReplaySequenceSyncCommands( sequence, &queue, 7 ) );
    ASSERT_EQ( 1, MArraySize( &queue ) );
    EXPECT_STREQ( "kill", MStringText( &MARRAY_AT( &queue, MString, 0 ) ) );
    MArrayDestroy( &queue );
    MStringDestroy( &command );
}

TEST_F( ServerCommands, ABadReplayFileIsTheCommandsError ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    ReplaySequence *sequence = &socket->replay_sequence;
    // One recorded motion, so that a load which wiped the recording would show up in the count.
    ASSERT_EQ( SUCCESS, ReplaySequenceRecordMotion( sequence, 3, 0.0f, 0.0f ) );
    const std::string path = GamesFolder() + "/player_0.replay";
    struct Row {
        std::vector<uint8_t> bytes;
        const char *fault;
    } rows[] = {
        { { 1, 2 }, "a file shorter than a length" },
        { { 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0 }, "a block longer than the file was allocated" },
        { { 8, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 12, 0, 0, 0 }, "a count beyond the block was allocated" },
        { { 8, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0 }, "an element size of another program" },
        { { 8, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0 }, "a file without its second block" },
    };
    for ( const Row &r : rows ) {
        // Each row replaces the whole file before the load is tried.
        WriteFileBytes( path, r.bytes );
        // Every malformed form gives the same array error. The sequence's mode and its one motion
        // record stay as they were.
        EXPECT_EQ( "Error in 'replay_load': Array deserialization error.\nSpell stopped.\n",
                   Run( socket, "replay_load" ) )
            << r.fault;
        EXPECT_EQ( REPLAY_MODE_RECORD, sequence->mode ) << r.fault << ": the mode changed";
        EXPECT_EQ( 1, MArraySize( &sequence->replay_motion_flags ) ) << r.fault << ": the recording was lost";
    }
    // With the file gone, only the start of the message is fixed. The rest is whatever the open
    // failure reports.
    std::filesystem::remove( path );
    const std::string missing = Run( socket, "replay_load" );
    EXPECT_EQ( 0u, missing.find( "Error in 'replay_load': " ) ) << "a missing file loaded silently: " << missing;
    EXPECT_EQ( REPLAY_MODE_RECORD, sequence->mode );
}

TEST_F( ServerCommands, AReplayThatCannotBeWrittenIsTheCommandsError ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    // The replay's name is a folder: no file can take its place.
    const std::string path = GamesFolder() + "/player_0.replay";
    // A folder with a child in it takes the replay's name, so the save cannot put a file there.
    std::filesystem::create_directories( path + "/inside" );
    const std::string shown = Run( socket, "replay_save" );
    EXPECT_EQ( 0u, shown.find( "Error in 'replay_save': " ) ) << "a failed save reported success: " << shown;
    // The failed save must leave the folder in place.
    EXPECT_TRUE( std::filesystem::is_directory( path ) );
    std::filesystem::remove_all( path );
}

}  // namespace
