// The player's typed one-line commands: "$" texts to the server command host,
// any other to a one-shot script on the player's own entity, read back from
// the player's console and the entity's threads and parser.
#include <gtest/gtest.h>

#include <string>

#include "cs_ms_edit.h"
#include "cs_ms_vm_base.h"
#include "cs_network.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"
#include "s_vm_server.h"
#include "test_scripting_support.h"

namespace {

// Adds nothing to ScriptingWorld: every helper used below (AddPlayer, StartRunning, Type, Threads,
// Code, Symbols, Body, Step, ConsoleSince) is the world's own, so each test starts from the world
// that fixture builds.
class TypedCommands : public ScriptingWorld {};

TEST_F( TypedCommands, DollarTextsGoToTheServerOthersToTheBody ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    StartRunning();
    // The baselines are taken after StartRunning, so the later checks compare only what the typed
    // lines change.
    const int32_t threads = Threads( socket );
    const int32_t code = Code( socket );
    // "$pause" toggles the world: the first one suspends it, the second, typed below, resumes it,
    // so the rest of the test runs in a running world.
    EXPECT_EQ( "Game paused.\n", Type( socket, "$pause" ) );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state ) << "the server command did not run";
    EXPECT_EQ( threads, Threads( socket ) ) << "a server command started a thread on the body";
    EXPECT_EQ( code, Code( socket ) ) << "a server command was compiled into the body";
    EXPECT_EQ( "Game resumed.\n", Type( socket, "$pause" ) );
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state );
    // Without the sign the text is the body's: the server's "pause" is no
    // instruction of an entity, and the game goes on.
    const std::string shown = Type( socket, "pause" );
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state ) << "a text without \"$\" reached the server";
    EXPECT_EQ( std::string::npos, shown.find( "Game paused" ) ) << shown;
    // This guard keeps substr( size - 2 ) from being called on an answer shorter than two
    // characters.
    ASSERT_GE( shown.size(), 2u );
    EXPECT_EQ( ".\n", shown.substr( shown.size() - 2 ) ) << "the body's compile error was not the answer: " << shown;
    EXPECT_EQ( threads, Threads( socket ) );
}

TEST_F( TypedCommands, ACompiledCommandStartsOneThreadThatRunsAtTheNextStep ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    // Thread count, code size and symbol count are read before typing, so each check after the
    // step can demand an exact return to them.
    const int32_t threads = Threads( socket );
    const int32_t code = Code( socket );
    const int32_t symbols = Symbols( socket );
    // A line that compiles answers with an empty text: nothing is shown until the thread runs.
    EXPECT_EQ( "", Type( socket, "message text( \"hello\" ); show message" ) );
    ASSERT_EQ( threads + 1, Threads( socket ) ) << "the command did not start exactly one thread";
    EXPECT_GT( Code( socket ), code ) << "the one-shot script is not in the body's parser";
    // Exactly one symbol is added for the one-shot script, and it must leave again once the thread
    // ends.
    EXPECT_EQ( symbols + 1, Symbols( socket ) );
    // The new thread is appended after the existing ones, so its index equals the old count.
    vm_thread_context_sentient_t *thread =
        MARRAY_AT( &Body( socket )->thread_pointers, vm_thread_context_sentient_t *, threads );
    // This return action is what removes the script when the thread returns, which the checks
    // after Step( 1 ) rely on.
    EXPECT_EQ( ACTION_ON_RETURN_REMOVE_SCRIPT, thread->base.action_on_return );
    // It was not run at once: its words come with the entity's step.
    const int32_t before = ConsoleLineCount( socket );
    server.nc.transport_type = fixture_transport_;  // the pass sends to the players
    Step( 1 );
    EXPECT_EQ( "hello", ConsoleSince( socket, before ) ) << "the command did not run in the body's step";
    EXPECT_EQ( threads, Threads( socket ) ) << "the ended command's thread stayed";
    // A parser's first code brings the filler word at address 0, which stays.
    EXPECT_EQ( code == 0 ? 1 : code, Code( socket ) ) << "the ended command's script stayed in the body's parser";
    EXPECT_EQ( symbols, Symbols( socket ) );
}

TEST_F( TypedCommands, ALineThatDoesNotCompileIsTheAnswerAndStartsNothing ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    const int32_t threads = Threads( socket );
    const int32_t code = Code( socket );
    const int32_t symbols = Symbols( socket );
    // One typed line that must fail to compile, with the fault text that names the case when a
    // check fails.
    struct Row {
        const char *typed;
        const char *fault;
    } rows[] = {
        { "message text( \"x\"", "an unfinished call" },
        { "}", "a closing brace would end the wrapper" },
        { "script x() { show message; }", "a declaring keyword" },
        { "game_save", "a server command reached the body without its sign" },
    };
    for ( const Row &r : rows ) {
        const std::string shown = Type( socket, r.typed );
        // At least three characters means some message in front of its closing ".\n", and it keeps
        // the substr below from running past the start.
        ASSERT_GE( shown.size(), 3u ) << r.fault << ": no message";
        EXPECT_EQ( ".\n", shown.substr( shown.size() - 2 ) ) << r.fault << ": " << shown;
        // An answer ending in two ".\n" lines fails here, so each error is reported as one
        // message.
        EXPECT_NE( ".\n.\n", shown.substr( shown.size() - 4 ) ) << r.fault << ": " << shown;
        EXPECT_EQ( threads, Threads( socket ) ) << r.fault << ": a thread started";
        EXPECT_EQ( code, Code( socket ) ) << r.fault << ": the body's code changed";
        EXPECT_EQ( symbols, Symbols( socket ) ) << r.fault << ": the body's symbols changed";
    }
    // The "}" is typed again after the loop, and its answer must carry "401".
    EXPECT_NE( std::string::npos, Type( socket, "}" ).find( "401" ) ) << "the one-line driver's refusal";
}

TEST_F( TypedCommands, TheEleventhThreadIsRefusedAndItsScriptRemoved ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    // Threads the body already runs count against the same limit, so only the remaining slots are
    // filled.
    const int32_t already = Threads( socket );
    ASSERT_LT( already, ENTITY_THREADS_MAX );
    // Each command waits 1000 ticks and no Step is called, so none of these threads ends before
    // the limit is reached.
    for ( int32_t i = already; i < ENTITY_THREADS_MAX; i++ ) {
        EXPECT_EQ( "", Type( socket, "wait ticks( 1000 )" ) ) << "thread " << i;
    }
    ASSERT_EQ( ENTITY_THREADS_MAX, Threads( socket ) );
    const int32_t code = Code( socket );
    const int32_t symbols = Symbols( socket );
    // With every slot taken, the answer is the refusal, and the unchanged code and symbol counts
    // show its compiled script was removed again.
    EXPECT_EQ( "Brain is too busy.\n", Type( socket, "wait ticks( 1000 )" ) );
    EXPECT_EQ( ENTITY_THREADS_MAX, Threads( socket ) );
    EXPECT_EQ( code, Code( socket ) ) << "the refused command's script stayed in the body's parser";
    EXPECT_EQ( symbols, Symbols( socket ) ) << "the refused command's script stayed in the body's symbols";
    // The waiting commands end with the body's threads: their scripts leave.
    ASSERT_EQ( SUCCESS, EntityAbortAllThreads( &socket->monster_neid ) ) << ErrorText();
    EXPECT_EQ( 0, Threads( socket ) );
    // Only the typed commands' scripts leave: with 2 threads already running and a limit of 10, 8
    // commands were typed and the symbols fall by 8.
    EXPECT_EQ( symbols - ( ENTITY_THREADS_MAX - already ), Symbols( socket ) );
}

TEST_F( TypedCommands, ASocketWithoutAGameRunsNoBodyCommand ) {
    // Slot 1 was never given a player, so it has no body; it is marked connected by hand and set
    // back to empty at the end, so later tests find the slot unused.
    InteractiveSocket *bodiless = &world()->interactive_sockets[ 1 ];
    bodiless->state = IS_STATE_CONNECTED;
    EXPECT_EQ( "There is no active player.\n", Type( bodiless, "message text( \"x\" ); show message" ) );
    // A server command needs no body.
    EXPECT_EQ( "Error in 'pause': impossible to pause when the game is not running.\nSpell stopped.\n",
               Type( bodiless, "$pause" ) );
    bodiless->state = IS_STATE_EMPTY;
}

}  // namespace
