// The player's interface instructions, driven as the player's typed commands
// are: paths of entity handles, player variables, the universal menu, spell
// and item descriptions, the hotbar, walking speed, hand swapping and the
// hands' main actions. Menus are read back from the message the connection
// holds for its client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cs_manifest.h"
#include "cs_ms_parser_drivers.h"
#include "cs_mvarianthashtable.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_hands.h"
#include "s_vm_hud.h"
#include "s_ai.h"
#include "s_vm_sentient.h"
#include "s_active_context.h"
#include "s_entity_filters.h"
#include "s_world_generation.h"
#include "test_scripting_support.h"

namespace {

// What a spell run without a player's connection shows.
std::string detached_shown;
// Appends each text a detached run shows to detached_shown and always reports success, so Detached
// can return everything one run displayed. The message data pointer is ignored, and Detached
// clears the string before each run so that probes do not mix.
int32_t DetachedShow( void *message_data, const MString *text ) {
    (void)message_data;
    detached_shown += MStringText( text );
    return SUCCESS;
}
// Treats the object pointer handed over by the host as a neid and returns the parser held in that
// entity's core. VmHostRunEntityThread uses it to resolve addresses marked as object space, such
// as the entry Detached builds.
parser_t *DetachedObjectSpace( void *object_pointer ) {
    return &NeidToEcCore( (const neid_t *)object_pointer )->parser;
}

// Each test gets the scripted world from ScriptingWorld plus one added player. socket_ is the
// player's connection and player_ is its body. Most tests type a line, let Pass run one step, and
// read back what the console gained or what the connection holds waiting for its client.
class VmHud : public ScriptingWorld {
  protected:
    // The base setup must come first because AddPlayer needs the world. The ASSERT stops the test
    // if no player could be added, so no helper below dereferences a null socket_.
    void SetUp() override {
        ScriptingWorld::SetUp();
        socket_ = AddPlayer();
        ASSERT_NE( nullptr, socket_ );
        player_ = socket_->monster_neid;
    }

    // The typed line, run in the body's next step; what the console got.
    std::string Exec( const std::string &line ) {
        // The console line count is taken before typing, so ConsoleSince returns only the lines
        // this command produced and not the output of earlier commands in the same test.
        const int32_t before = ConsoleLineCount( socket_ );
        Type( socket_, line.c_str() );
        // Typing only queues the command. Pass makes the body take a step, which runs it and
        // writes any refusal or message to the console.
        Pass();
        return ConsoleSince( socket_, before );
    }

    // Types the line and hands its thread to the caller before it runs.
    vm_thread_context_sentient_t *TypeOnly( const std::string &line ) {
        // The thread count is taken first because the new thread is appended at the end of the
        // body's thread list. Its index is therefore the old count, and that index is what the
        // final line reads. An empty string from Type means the line was accepted.
        const int32_t threads = Threads( socket_ );
        EXPECT_EQ( "", Type( socket_, line.c_str() ) ) << line;
        EXPECT_EQ( threads + 1, Threads( socket_ ) ) << line;
        // The thread is returned before it has run, so a caller can still set its selection,
        // texture or error mode, and those settings are in place when Pass runs it.
        return MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, threads );
    }

    // The fixture's transport is switched on only for this single step and set back to none
    // afterwards. Anything the test does directly between steps therefore happens with no
    // transport in place.
    void Pass() {
        server.nc.transport_type = fixture_transport_;
        Step( 1 );
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
    }

    // The line as a spell of the player's body run with no connection: what
    // an entity no player controls gets, as its thread would show it.
    std::string Detached( const std::string &line ) {
        // The static counter gives every probe in the test program a distinct script name, so two
        // Detached calls in one test never define the same spell twice.
        static int32_t probes = 0;
        const std::string name = "hud detached probe " + std::to_string( ++probes );
        // The qualified call selects ScriptingWorld's compiler rather than the fixture's own
        // Compile. The line is wrapped as the whole body of a parameterless script belonging to
        // the player's body.
        EXPECT_EQ( "", ScriptingWorld::Compile( player_, ( "script " + name + "() { " + line + "; }" ).c_str() ) );
        Text script_name( name );
        // The script is looked up as a function in the body's global scope. If it is missing, an
        // empty string is returned, so the code below never reads through a null symbol.
        const symbol_t *script = SymbolTableFindDefinition( &Body( socket_ )->parser.symbol_table, &script_name,
                                                            SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
        EXPECT_NE( nullptr, script );
        if ( script == nullptr ) {
            return "";
        }
        // ORing the script's value with ADDR_OBJECT_SPACE marks the entry as an address in the
        // entity's own space. DetachedObjectSpace later maps that space to the body's parser.
        const int32_t entry = script->resolving_value | ADDR_OBJECT_SPACE;
        Text error;
        const int32_t threads = Threads( socket_ );
        // The thread is started on the body directly rather than typed through the socket, so
        // nothing the connection does is involved in starting it. Success must show up as exactly
        // one more thread; otherwise the error text is printed.
        EXPECT_EQ( SUCCESS, EntityStartThread( &player_, entry, ACTION_ON_RETURN_CLEAR_EVENT, -1, 0, &error,
                                               &server.simulation_thread ) );
        EXPECT_EQ( threads + 1, Threads( socket_ ) ) << error.str();
        if ( Threads( socket_ ) != threads + 1 ) {
            return "";
        }
        // As in TypeOnly, the thread started here sits at the index equal to the old thread count.
        vm_thread_context_sentient_t *thread =
            MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, threads );
        EXPECT_NE( nullptr, SentientHostHandlerTable() );
        // The environment is filled with nullptr as its second argument. Its show hook is then
        // replaced by DetachedShow, and it is tied to this thread, so whatever the instruction
        // displays lands in detached_shown and not on a console.
        vmh_specific_context env;
        SentientEnvironmentFill( &env, nullptr, &player_, &server.simulation_thread );
        env.VmShowMessage = DetachedShow;
        env.thread_context = &thread->base;
        detached_shown.clear();
        // The thread is run directly through the host with the object-space resolver above. The
        // error text is printed if the host itself fails, which is separate from a script error
        // the spell shows.
        EXPECT_EQ( SUCCESS, VmHostRunEntityThread( &thread->base, &env, 1, DetachedObjectSpace ) ) << ErrorText();
        return detached_shown;
    }

    // Appends the text to the body's own parser through a throwaway parser configured with the
    // entity instruction set, then destroys that parser. Scripts compiled here become spells of
    // the body: ListSpellsReadsTheExaminedEntity lists them after the starting spells. The entry
    // address is returned, and any compile error fails the test with the text attached.
    int32_t Compile( const std::string &text ) {
        parser_t scratch;
        parser_tInit( &scratch );
        parser_tCreate( &scratch );
        ParserConfigure( &scratch, nullptr, EntityScriptsInstructionSet(), 0 );
        Text error;
        int32_t entry = 0;
        EXPECT_EQ( SUCCESS, ParserAppend( EntityScriptsCommonParser(), &Body( socket_ )->parser, &scratch,
                                          text.data(), (int32_t)text.size(), "test", 0, &entry, nullptr,
                                          &error ) );
        parser_tDestroy( &scratch );
        EXPECT_EQ( "", error.str() ) << text;
        return entry;
    }

    // A ruby made near where the player stands.
    neid_t Ruby() { return Item( ENTITY_TYPE_RUBY ); }
    // A dagger likewise: a thing a backpack takes.
    neid_t Dagger() { return Item( 7 ); }
    // Creates an entity of the given type in the socket's active context at the connection's spawn
    // offset. The neid starts invalid, so a failed creation returns an unusable neid, and the
    // expectations report both the call and its result code.
    neid_t Item( int32_t type ) {
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = -1;
        EXPECT_EQ( SUCCESS, ActiveContextAddEntityMultiAttempt( type, socket_->active_context_p,
                                                                socket_->spawn_offset, 0.0f, &neid, &result ) );
        EXPECT_EQ( 0, result );
        return neid;
    }

    // The thread's selection becomes the one entity.
    void Select( vm_thread_context_sentient_t *thread, const neid_t &target ) {
        // The target is first given a handle in the player's handle table, and that handle then
        // becomes the thread's active entity. An ASSERT failure returns from this void helper
        // before the selection is set.
        int32_t handle = -1;
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &player_, &target, &handle ) );
        ASSERT_EQ( SUCCESS, SelectionSetActiveEntity( &player_, thread, handle ) );
    }

    // "push_path( list )" run with the entity selected; *added the references
    // the push itself took (the thread stays, waiting, with its selection).
    std::string Push( int32_t list, const neid_t &target, int32_t *added = nullptr ) {
        // References are counted before the push so that the helper can report only the ones the
        // push took. The wait keeps the thread alive after the push, so its selection stays in
        // place while the counts are read.
        const int32_t before = ConsoleLineCount( socket_ );
        const int32_t base = References( target );
        vm_thread_context_sentient_t *thread =
            TypeOnly( "push_path( " + std::to_string( list ) + " ); wait ticks( 1000 )" );
        // The selection has to be set between typing and Pass; otherwise push_path runs with no
        // active entity and is refused (see PathRefusals).
        Select( thread, target );
        Pass();
        // A thread still waiting holds its selection's reference; an ended
        // one gave it back.
        bool alive = false;
        // The thread counts as alive only if its pointer is still in the body's thread list. A
        // refused push stops the spell, and that ended thread no longer holds a selection
        // reference.
        const entity_t *body = Body( socket_ );
        for ( int32_t i = 0; i < MArraySize( &body->thread_pointers ); i++ ) {
            alive |= MARRAY_AT( &body->thread_pointers, vm_thread_context_sentient_t *, i ) == thread;
        }
        if ( added != nullptr ) {
            *added = References( target ) - base - ( alive ? 1 : 0 );
        }
        return ConsoleSince( socket_, before );
    }

    // The count of the player's handle on the target; 0 when it has none.
    int32_t References( const neid_t &target ) {
        // Scans the body's child reference handles for a valid one pointing at the target and
        // returns the count of the first match. This relies on one entity having one handle, which
        // OneEntityPushedTwiceHoldsTwoReferences checks.
        const entity_t *body = Body( socket_ );
        for ( int32_t i = 0; i < MArraySize( &body->links_ref_child ); i++ ) {
            const entity_handle_t *h = &MARRAY_AT( &body->links_ref_child, entity_handle_t, i );
            if ( EntityHandleIsValid( h ) && NeidIsEqual( &h->multilink, &target ) ) {
                return h->count;
            }
        }
        return 0;
    }

    // Turns each handle id stored in the given path back into a neid through the player's handle
    // table, keeping path order. The tests pass 0 or 1, the two lists that PathRefusals shows are
    // accepted.
    std::vector<neid_t> PathTargets( int32_t list ) {
        std::vector<neid_t> out;
        const MArray *path = &socket_->handle_ids[ list ];
        for ( int32_t i = 0; i < MArraySize( path ); i++ ) {
            out.push_back( EntityGetEntityFromHandle( &player_, MARRAY_AT( path, int32_t, i ) ) );
        }
        return out;
    }

    // The texts "list_shortcuts" leaves in the thread's string list.
    std::vector<std::string> ShortcutTexts() {
        // list_shortcuts leaves one text per hotbar slot in the thread's strings, and the wait
        // keeps the thread alive until they are copied. All threads are then aborted so the
        // waiting thread does not linger into the test's next command.
        vm_thread_context_sentient_t *thread = TypeOnly( "list_shortcuts; wait ticks( 10 )" );
        Pass();
        std::vector<std::string> texts;
        for ( int32_t i = 0; i < MArraySize( &thread->base.strings ); i++ ) {
            texts.push_back( MStringText( &MARRAY_AT( &thread->base.strings, MString, i ) ) );
        }
        EXPECT_EQ( SUCCESS, EntityAbortAllThreads( &player_ ) );
        return texts;
    }

    // Writes a number straight into the connection's variable table, bypassing any script, so a
    // test can provide the "examined handle" and "active tab" values the menu and spell list read.
    void SetNumber( const char *name, int32_t value ) {
        Text key( name );
        Text error;
        ASSERT_EQ( SUCCESS, MVariantHashTableSetInt32( &socket_->interactive_variables, &key, value, &error ) );
        ASSERT_EQ( "", error.str() );
    }

    using Text = TestText;
    // Set in SetUp from AddPlayer and used by every helper as the connection the tests act
    // through.
    InteractiveSocket *socket_ = nullptr;
    // Copied from the socket's monster_neid in SetUp, so the helpers address the same body the
    // connection controls.
    neid_t player_ = { nullptr, -1, 0 };
};

// --- Without a player's connection -------------------------------------------------------

TEST_F( VmHud, EveryGroupRefusesAnEntityNoPlayerControls ) {
    // Each row is one instruction from a different group of the interface set, paired with the
    // fault to report if it ran without a connection.
    const struct Row {
        const char *line;
        const char *fault;
    } rows[] = {
        { "list_path( 0 )", "the paths reached without a connection" },
        { "player set number( \"x\", 1 )", "player variables reached without a connection" },
        { "universal menu", "the universal menu sent to nobody" },
        { "list_spells", "the examined entity read without a connection" },
        { "quicklaunch_describe_texture( 1 )", "the hotbar read without a connection" },
        { "shortcut_define( 1, \"\" )", "the hotbar changed without a connection" },
        { "shortcut_select( 1 )", "a hotbar selection without a connection" },
        { "set_main_action( right hand, slash action )", "a main action without a connection" },
        { "rotate_combined", "a placement rotated without a connection" },
        { "cancel", "a placement ended without a connection" },
    };
    for ( const Row &r : rows ) {
        // Each line runs as a spell of the body with no connection. Find is used rather than
        // equality because the refusal sentence is embedded in the error text the thread shows.
        const std::string shown = Detached( r.line );
        EXPECT_NE( std::string::npos, shown.find( "must be called from an interactive entity" ) )
            << r.fault << ": " << shown;
    }
}

// --- Paths ------------------------------------------------------------------------------------

TEST_F( VmHud, PathsHoldAReferencePerEntryAndPopFromTheEnd ) {
    // Three separate rubies, so every path entry refers to its own entity and holds its own
    // handle.
    const neid_t a = Ruby();
    const neid_t b = Ruby();
    const neid_t c = Ruby();
    // Pushed in the order a, b, c onto path 0. Each push must add exactly one reference beyond the
    // one the waiting thread's selection holds.
    for ( const neid_t &target : { a, b, c } ) {
        int32_t added = 0;
        EXPECT_EQ( "", Push( 0, target, &added ) );
        EXPECT_EQ( 1, added ) << "a pushed handle holds one reference while it is in the path";
    }
    ASSERT_EQ( 3u, PathTargets( 0 ).size() );
    // The counts are snapshotted after all pushes, including the references still held by the
    // waiting push threads, so that only the pop's effect is measured below.
    const int32_t ra = References( a );
    const int32_t rb = References( b );
    const int32_t rc = References( c );
    // Popping two levels from [a, b, c] removes from the end, leaving [a], and each removed entry
    // gives back the one reference it held.
    EXPECT_EQ( "", Exec( "pop_path( 0, 2 )" ) );
    const std::vector<neid_t> left = PathTargets( 0 );
    ASSERT_EQ( 1u, left.size() ) << "two levels popped";
    EXPECT_TRUE( NeidIsSame( &a, &left[ 0 ] ) ) << "the first pushed must stay";
    EXPECT_EQ( rb - 1, References( b ) ) << "a popped handle kept its reference";
    EXPECT_EQ( rc - 1, References( c ) ) << "a popped handle kept its reference";
    EXPECT_EQ( ra, References( a ) ) << "the entry left lost a reference";
    // Path 0 and path 1 are separate lists in the socket's handle_ids, so filling one leaves the
    // other empty.
    EXPECT_EQ( 0u, PathTargets( 1 ).size() ) << "path 1 is its own";
}

TEST_F( VmHud, PathRefusals ) {
    // Each row pairs a line with the leading text the console must show; "Spell stopped." or other
    // text may follow.
    const struct Row {
        const char *line;
        const char *shown;
        const char *fault;
    } rows[] = {
        { "pop_path( 0, 1 )", "Error in 'pop_path': number of levels to pop out of bounds: '1'.\n",
          "popping an empty path" },
        { "pop_path( 1, -1 )", "Error in 'pop_path': number of levels to pop out of bounds: '-1'.\n",
          "a negative level count" },
        { "pop_path( 0, 0 )", "", "popping nothing is no error" },
        { "list_path( 2 )", "Error in 'list_path': unknown list identifier '2'.\n", "a third path" },
        { "push_path( -1 )", "Error in 'push_path': unknown list identifier '-1'.\n", "a negative path" },
        { "pop_path( 2, 0 )", "Error in 'pop_path': unknown list identifier '2'.\n", "a third path popped" },
        { "push_path( 0 )", "Error in 'push_path': no active entity.\n", "a push without a selection" },
    };
    for ( const Row &r : rows ) {
        // Only a prefix is compared, because a refusal may be followed by more lines. An empty
        // expected prefix would match anything, so for those rows the whole output must be empty.
        const std::string shown = Exec( r.line );
        EXPECT_EQ( r.shown, shown.substr( 0, std::string( r.shown ).size() ) ) << r.fault << ": " << shown;
        if ( std::string( r.shown ).empty() ) {
            EXPECT_EQ( "", shown ) << r.fault;
        }
    }
}

TEST_F( VmHud, OneEntityPushedTwiceHoldsTwoReferences ) {
    // The same ruby is pushed twice onto path 1. The entity keeps one handle, whose count rises
    // once for each path entry.
    const neid_t a = Ruby();
    int32_t first = 0;
    int32_t second = 0;
    EXPECT_EQ( "", Push( 1, a, &first ) );
    EXPECT_EQ( "", Push( 1, a, &second ) );
    EXPECT_EQ( 2, first + second ) << "the two entries do not hold one reference each";
    const MArray *path = &socket_->handle_ids[ 1 ];
    ASSERT_EQ( 2, MArraySize( path ) );
    EXPECT_EQ( MARRAY_AT( path, int32_t, 0 ), MARRAY_AT( path, int32_t, 1 ) ) << "one entity, one handle";
    // Listing the path selects both entries, in path order.
    vm_thread_context_sentient_t *thread = TypeOnly( "list_path( 1 ); wait ticks( 10 )" );
    Pass();
    ASSERT_EQ( 2, MArraySize( &thread->selected_items ) );
    EXPECT_EQ( 1, thread->active_item );
    // The count is read after the listing thread has run, so the pop can be checked against
    // exactly the two references the path entries hold.
    const int32_t held = References( a );
    EXPECT_EQ( "", Exec( "pop_path( 1, 2 )" ) );
    EXPECT_EQ( held - 2, References( a ) );
}

TEST_F( VmHud, APathHoldsAtMostAHundredHandles ) {
    // The path is filled directly rather than through ninety-nine pushes. Each insert raises the
    // handle's count just as a push would, which the final pop of 100 relies on.
    const neid_t a = Ruby();
    // Ninety-nine entries straight in, as pushes would leave them.
    int32_t handle = -1;
    for ( int32_t i = 0; i < IS_PATH_LENGTH_MAX - 1; i++ ) {
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &player_, &a, &handle ) );
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &socket_->handle_ids[ 0 ], handle ) );
    }
    int32_t added = 0;
    // With ninety-nine entries present, this push brings the path to IS_PATH_LENGTH_MAX and is
    // accepted with one reference taken.
    EXPECT_EQ( "", Push( 0, a, &added ) ) << "the hundredth push";
    EXPECT_EQ( 1, added );
    // The next push finds the path full. The spell stops without taking a reference, and the path
    // stays at its limit.
    EXPECT_EQ( "Error in 'push_path': path is full.\nSpell stopped.\n", Push( 0, a, &added ) )
        << "the hundred and first push";
    EXPECT_EQ( 0, added ) << "a refused push took a reference";
    EXPECT_EQ( IS_PATH_LENGTH_MAX, MArraySize( &socket_->handle_ids[ 0 ] ) );
    const int32_t held = References( a );
    // Popping all one hundred entries gives back one reference each, so the count drops by
    // IS_PATH_LENGTH_MAX.
    EXPECT_EQ( "", Exec( "pop_path( 0, 100 )" ) );
    EXPECT_EQ( held - IS_PATH_LENGTH_MAX, References( a ) );
}

// --- Player variables ----------------------------------------------------------------------------

TEST_F( VmHud, PlayerVariablesKeepTheirKind ) {
    // Once "x" is set as a number, it keeps that kind: a text setter or getter on it is refused,
    // while reading it as a number returns 5.
    EXPECT_EQ( "", Exec( "player set number( \"x\", 5 )" ) );
    EXPECT_EQ( "Error in 'player set text': 'x': 'text' expected.\nSpell stopped.\n", Exec( "player set text( \"x\", \"a\" )" ) );
    EXPECT_EQ( "5", Exec( "n : number = 0; player get number( \"x\", n ); message number( n ); show message" ) )
        << "x lost its number";
    EXPECT_EQ( "Error in 'player get text': 'x': 'text' expected.\nSpell stopped.\n",
               Exec( "t : text = \"\"; player get text( \"x\", t )" ) );
    // Getting a name never set is an error, not a default value; n stays unused.
    EXPECT_EQ( "Error in 'player get number': 'y': not found.\nSpell stopped.\n",
               Exec( "n : number = 7; player get number( \"y\", n )" ) );
    // "open spell" is among the texts every connection starts with, so it can be set as text but
    // not as a number. "open skill" below is refused as a number for the same reason.
    EXPECT_EQ( "", Exec( "player set text( \"open spell\", \"bolt\" )" ) ) << "a text the connection starts with";
    EXPECT_EQ( "bolt", Exec( "t : text = \"\"; player get text( \"open spell\", t ); message text( t ); "
                             "show message" ) );
    EXPECT_EQ( "Error in 'player set number': 'open skill': 'number' expected.\nSpell stopped.\n",
               Exec( "player set number( \"open skill\", 1 )" ) )
        << "the connection did not start with the text \"open skill\"";
}

TEST_F( VmHud, PlayerVariablesAreBounded ) {
    // A new connection already holds four variables, so the loop starts at that count. The count
    // is raised by hand because the direct hash table set does not touch it.
    EXPECT_EQ( 4, socket_->interactive_variable_count ) << "the four initial texts";
    // Fill the table up to its limit straight away; the scripts' path is the same setter.
    for ( int32_t i = socket_->interactive_variable_count; i < IS_INTERACTIVE_VARIABLES_MAX; i++ ) {
        Text name( "v" + std::to_string( i ) );
        Text error;
        ASSERT_EQ( SUCCESS, MVariantHashTableSetInt32( &socket_->interactive_variables, &name, i, &error ) );
        socket_->interactive_variable_count++;
    }
    // At the limit, a new name is refused for either kind, while an existing name such as "v10" is
    // only an update and is accepted.
    EXPECT_EQ( "Error in 'player set number': too many player variables.\nSpell stopped.\n",
               Exec( "player set number( \"one more\", 1 )" ) );
    EXPECT_EQ( "", Exec( "player set number( \"v10\", 3 )" ) ) << "a known name is not a new variable";
    EXPECT_EQ( "Error in 'player set text': too many player variables.\nSpell stopped.\n",
               Exec( "player set text( \"one more\", \"a\" )" ) );
}

TEST_F( VmHud, APlayerTextObeysTheTextLimit ) {
    // 65,536 bytes pass, one more is refused: the text doubles ten times from 64.
    std::string grow = "t : text = \"" + std::string( 64, 'a' ) + "\"; ";
    for ( int32_t i = 0; i < 10; i++ ) {
        grow += "append text( t, t ); ";
    }
    EXPECT_EQ( "", Exec( grow + "player set text( \"big\", t )" ) );
    // A script cannot build a longer text to store: the byte beyond is refused
    // before it reaches the player's variables.
    EXPECT_EQ( "Error in 'append text': text is too long.\nSpell stopped.\n",
               Exec( grow + "append text( t, \"b\" ); player set text( \"big\", t )" ) );
    Text key( "big" );
    // The variable is read straight from the connection's table to confirm that the stored value
    // is a text of exactly 65,536 bytes.
    const MVariant *big = (const MVariant *)MHashTableGet2( &socket_->interactive_variables, &key, NULL, NULL, NULL );
    ASSERT_NE( nullptr, big );
    EXPECT_EQ( MTYPE_STRING, big->type );
    EXPECT_EQ( 65536, big->value.as_string.len );
}

// --- The universal menu -----------------------------------------------------------------------------

TEST_F( VmHud, UniversalMenuNeedsTheExaminedHandle ) {
    // The universal menu needs the "examined handle" variable. Without it the spell stops before
    // any menu message is queued for the client.
    EXPECT_EQ( "Error in 'universal menu': 'examined handle': not found.\nSpell stopped.\n", Exec( "universal menu" ) );
    EXPECT_EQ( nullptr, WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU ) ) << "a menu was sent after the error";
    // A handle number that names no entity in the player's table is refused by the update form as
    // well.
    SetNumber( "examined handle", 40 );
    EXPECT_EQ( "Error in 'universal menu update': can't find the entity.\nSpell stopped.\n", Exec( "universal menu update" ) );
    int32_t handle = -1;
    // The player's own body is examined through a real handle. The menu then also needs "active
    // tab" before it can be built.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &player_, &player_, &handle ) );
    SetNumber( "examined handle", handle );
    EXPECT_EQ( "Error in 'universal menu': 'active tab': not found.\nSpell stopped.\n", Exec( "universal menu" ) );
    SetNumber( "active tab", 0 );
    const struct Row {
        const char *line;
        int32_t is_update;
    } rows[] = { { "universal menu", 0 }, { "universal menu update", 1 } };
    for ( const Row &r : rows ) {
        // The server queue is emptied before each row, so the waiting menu found afterwards can
        // only come from that row's line.
        ServerQueueEmpty();
        EXPECT_EQ( "", Exec( r.line ) );
        const MArray *menu = WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU );
        ASSERT_NE( nullptr, menu ) << r.line << " sent nothing";
        int32_t is_update = -1;
        // The decoded message carries a flag telling the two forms apart: 0 for the full menu and
        // 1 for the update. Both must hold at least one control.
        const std::vector<DecodedControl> controls = DecodeMenuMessage( menu, &is_update );
        EXPECT_EQ( r.is_update, is_update ) << r.line;
        EXPECT_FALSE( controls.empty() ) << r.line;
    }
}

TEST_F( VmHud, MenusASpellSendsWaitOneAtATime ) {
    // The same examined handle and tab as the previous test, so every menu the loop sends is built
    // successfully.
    int32_t handle = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &player_, &player_, &handle ) );
    SetNumber( "examined handle", handle );
    SetNumber( "active tab", 0 );
    // A loop of menu sends leaves one message waiting: the last.
    Compile( "script menu loop()( \"\", \"\" )\n{\n    n : number = 0;\n  again >\n    universal menu;\n"
             "    universal menu update;\n    increase number( n );\n    is less than number( n, 50 );\n"
             "    if true go to label( again );\n}\n" );
    // Fifty rounds each send a menu and then an update. Only one menu message may be waiting
    // afterwards, and it must be the update, which was sent last.
    EXPECT_EQ( "", Exec( "menu loop" ) );
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_SERVER_MENU ) ) << "more than one menu waits";
    const MArray *menu = WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU );
    ASSERT_NE( nullptr, menu ) << "no menu waits";
    int32_t is_update = -1;
    DecodeMenuMessage( menu, &is_update );
    EXPECT_EQ( 1, is_update ) << "the later menu did not replace the waiting one";
    // Flushing the queue removes the waiting menu, so the next part starts with nothing waiting
    // for this connection.
    ServerSendQueued();
    EXPECT_EQ( nullptr, WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU ) ) << "a sent menu still waits";
    // The base instruction's sends wait the same way, with the client end in
    // place: more sends than the layer has slots.
    const int32_t queued = QueuedServerMessages( 4 );
    Compile( "script send loop()( \"\", \"\" )\n{\n    n : number = 0;\n  again >\n    menu_send;\n"
             "    menu_send;\n    menu_send;\n    increase number( n );\n    is less than number( n, 60 );\n    if true go to label( again );\n}\n" );
    EXPECT_EQ( "", Exec( "send loop" ) );
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_SERVER_MENU ) ) << "the last menu does not wait alone";
    EXPECT_EQ( queued, QueuedServerMessages( 4 ) ) << "a spell's menu went past the waiting slot";
}

// A spell can try to build a menu no transmission holds (fifty labels of
// four texts of 65,536 characters, past 3,000,000 bytes): the label that
// would take it past what can be sent is refused, nothing is sent, and the
// spell stops with the reason instead of the player never learning why.
TEST_F( VmHud, AMenuTooLargeToSendStopsTheSpellWithItsReason ) {
    // t starts at 16 characters and doubles twelve times to 16 × 4,096 = 65,536. Each label adds
    // four such texts, so the texts alone reach 3,145,728 bytes by twelve labels, and the refusal
    // comes long before the fiftieth. Because the spell stops there, menu_send and "went on" are
    // never reached.
    Compile( "script huge menu()( \"\", \"\" )\n{\n    t : text = \"abcdefghijklmnop\";\n    n : number = 0;\n"
             "    d : number = 0;\n  grow >\n    append text( t, t );\n    increase number( d );\n"
             "    is less than number( d, 12 );\n    if true go to label( grow );\n"
             "    menu_stack( vertical, 600, 400 );\n  again >\n    menu_add_label( t, t, t, t );\n"
             "    increase number( n );\n    is less than number( n, 50 );\n    if true go to label( again );\n"
             "    menu_send;\n    message text( \"went on\" );\n    show message;\n}\n" );
    // Sending what is queued first means the waiting count measures only what this spell might
    // add.
    ServerSendQueued();
    const int32_t waiting = WaitingCount( socket_, SERVER_MESSAGE_SERVER_MENU );
    EXPECT_EQ( "Error in 'menu_add_label': a menu can hold at most 3000000 bytes, the most that can be sent.\n"
               "Spell stopped.\n",
               Exec( "huge menu" ) );
    EXPECT_EQ( waiting, WaitingCount( socket_, SERVER_MESSAGE_SERVER_MENU ) ) << "the menu was queued";
}

// --- Descriptions and textures ------------------------------------------------------------------------

TEST_F( VmHud, ShortcutNamesOutliveTheirSlots ) {
    // A spell compiled into the body, so shortcut_define accepts it by name.
    Compile( "script bolt()( \"\", \"a bolt\" ) { nop; }" );
    const std::vector<std::string> fresh = ShortcutTexts();
    EXPECT_EQ( std::vector<std::string>( 10, "" ), fresh ) << "a new player's hotbar";
    // Script slots count from 1, while the hotbar array counts from 0, so slot 3 is hotbar[ 2 ].
    EXPECT_EQ( "", Exec( "shortcut_define( 3, \"bolt\" )" ) );
    EXPECT_EQ( SHORTCUT_TYPE_SPELL, socket_->hotbar[ 2 ].type );
    // With an empty name and no selected entity, the slot becomes empty with no icon.
    // list_shortcuts still reports the old name for that slot.
    EXPECT_EQ( "", Exec( "shortcut_define( 3, \"\" )" ) ) << "an empty name and no selection";
    EXPECT_EQ( SHORTCUT_TYPE_EMPTY, socket_->hotbar[ 2 ].type );
    EXPECT_EQ( -1, socket_->hotbar[ 2 ].icon_resource_id );
    std::vector<std::string> expected( 10, "" );
    expected[ 2 ] = "bolt";
    EXPECT_EQ( expected, ShortcutTexts() ) << "the emptied slot forgot its name";
}

TEST_F( VmHud, SpellDescriptionsAndTextures ) {
    Compile( "script spaced()( \"\", \"   lower start\" ) { nop; }" );
    Compile( "script digit()( \"\", \"3 bolts\" ) { nop; }" );
    Compile( "script plain()( \"\", \"\" ) { nop; }" );
    // The default spell icon, which every spell without its own icon and an unknown spell's
    // texture resolve to; get_texture_id of the listed grimoire file returns the same id.
    const int32_t grimoire = DefaultSpellIconResourceId();
    ASSERT_NE( RESOURCE_ID_INVALID, grimoire );
    const struct Row {
        const char *line;
        const char *shown;
        int32_t texture;  // -2: not checked
        // Each row: the line to run after declaring t, the leading text expected on the console,
        // and the texture expected on the thread, or -2 to leave it unchecked.
        const char *fault;
    } rows[] = {
        { "spell_describe( \"spaced\", t ); message text( t ); show message", "   Lower start", -2,
          "the first letter after the spaces is not capitalised" },
        { "spell_describe( \"digit\", t ); message text( t ); show message", "3 bolts", -2,
          "a digit was changed" },
        { "spell_describe( \"nothing\", t )", "Error in 'spell_describe': spell 'nothing' not found.\n", -2,
          "an unknown spell described" },
        { "item_describe( t ); message text( t ); show message", "human", -2, "the item's model name" },
        { "spell_describe_texture( \"x\" )", "Error in 'spell_describe_texture': spell 'x' not found.\n", grimoire,
          "an unknown spell's texture is not the default icon" },
        { "spell_describe_texture( \"plain\" )", "", grimoire, "a spell without an icon" },
        { "spell_describe_texture( \"\" )", "", grimoire, "the empty name" },
        { "get_texture_id( \"data\\\\images\\\\ui\\\\no such file.png\" )", "", -1, "an unlisted file" },
        { "get_texture_id( \"data\\\\images\\\\ui\\\\grimoire.png\" )", "", grimoire, "a listed file" },
        { "clear_texture_id", "", -1, "clearing" },
        { "quicklaunch_describe_texture( 0 )", "Error in 'quicklaunch_describe_texture': invalid shortcut slot '0'.\n",
          -2, "slot 0" },
        { "quicklaunch_describe_texture( 11 )",
          "Error in 'quicklaunch_describe_texture': invalid shortcut slot '11'.\n", -2, "slot 11" },
        { "quicklaunch_describe_texture( 10 )", "", -1, "an empty slot's texture" },
    };
    for ( const Row &r : rows ) {
        // Every row runs in a fresh typed thread that selects the player's body and waits, so
        // item_describe has an active entity and a waiting thread can be inspected after Pass.
        vm_thread_context_sentient_t *thread =
            TypeOnly( std::string( "t : text = \"\"; " ) + r.line + "; wait ticks( 10 )" );
        Select( thread, player_ );
        // 77 is a marker placed before the run: a texture row that still reads 77 afterwards means
        // the instruction did not write the texture.
        thread->base.texture_id = 77;
        const int32_t before = ConsoleLineCount( socket_ );
        Pass();
        const std::string shown = ConsoleSince( socket_, before );
        EXPECT_EQ( r.shown, shown.substr( 0, std::string( r.shown ).size() ) ) << r.fault << ": " << shown;
        if ( r.texture != -2 ) {
            // A refused thread has gone; its texture is checked only while it waits.
            if ( Threads( socket_ ) > 0 ) {
                EXPECT_EQ( r.texture, thread->base.texture_id ) << r.fault;
            }
        }
        // Aborting all threads after each row stops the waiting thread, so it cannot run again
        // during the next row's Pass.
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( &player_ ) );
    }
    // A refused texture instruction, its thread kept alive by its error mode.
    const struct Kept {
        const char *line;
        int32_t texture;
        const char *fault;
    } kept[] = {
        { "spell_describe_texture( \"x\" )", grimoire, "an unknown spell's texture is not the default icon" },
        { "quicklaunch_describe_texture( 0 )", 77, "a refused slot changed the texture" },
        { "spell_describe_texture( \"\" )", 77, "the empty name without an active entity" },
    };
    for ( const Kept &k : kept ) {
        // ERROR_MODE_ALWAYS keeps the thread alive after the refusal, so its texture can be read
        // even for lines that would otherwise stop the spell.
        vm_thread_context_sentient_t *thread = TypeOnly( std::string( k.line ) + "; wait ticks( 10 )" );
        // Only the unknown-spell row selects the body. The other two run with no active entity,
        // and the empty-name row shows that, unlike the earlier row with the body selected, it
        // then leaves the marker 77 untouched.
        if ( k.texture == grimoire ) {
            Select( thread, player_ );
        }
        thread->base.texture_id = 77;
        thread->base.error_mode = ERROR_MODE_ALWAYS;
        Pass();
        ASSERT_EQ( 1, Threads( socket_ ) ) << k.fault;
        EXPECT_EQ( k.texture, thread->base.texture_id ) << k.fault;
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( &player_ ) );
    }
}

TEST_F( VmHud, ListSpellsReadsTheExaminedEntity ) {
    Compile( "script bolt()( \"\", \"\" ) { nop; }" );
    Compile( "script ward()( \"\", \"\" ) { nop; }" );
    // Like the universal menu, list_spells needs "examined handle" to exist and to name an entity
    // before it reads anything.
    EXPECT_EQ( "Error in 'list_spells': 'examined handle': not found.\nSpell stopped.\n", Exec( "list_spells" ) );
    SetNumber( "examined handle", 55 );
    EXPECT_EQ( "Error in 'list_spells': can't find the entity.\nSpell stopped.\n", Exec( "list_spells" ) );
    int32_t handle = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &player_, &player_, &handle ) );
    SetNumber( "examined handle", handle );
    // The thread waits so that its string list, which list_spells fills, can be read after the
    // step.
    vm_thread_context_sentient_t *thread = TypeOnly( "list_spells; wait ticks( 10 )" );
    Pass();
    std::vector<std::string> names;
    for ( int32_t i = 0; i < MArraySize( &thread->base.strings ); i++ ) {
        names.push_back( MStringText( &MARRAY_AT( &thread->base.strings, MString, i ) ) );
    }
    // The body's starting spells come first, then the two compiled here.
    EXPECT_EQ( ( std::vector<std::string>{ "hello", "look around", "pull closer", "bolt", "ward" } ), names )
        << "the running command or a common script was listed";
}

// --- Hotbar, speed and hands ------------------------------------------------------------------------

TEST_F( VmHud, ShortcutCycleWraps ) {
    const struct Row {
        // -1 in selected_shortcut means no slot is selected; slots 1 to 10 are stored as 0 to 9.
        int32_t from;  // selected before
        const char *line;
        int32_t to;
        const char *fault;
    } rows[] = {
        { -1, "shortcut_cycle( 1 )", 0, "1 from none" },
        { 0, "shortcut_cycle( -1 )", 9, "-1 from slot 1" },
        { 9, "shortcut_cycle( 1 )", 0, "1 from slot 10" },
        { -1, "shortcut_cycle( -1 )", 9, "-1 from none" },
    };
    for ( const Row &r : rows ) {
        // The selection is set straight on the connection before each row. The cycle wraps in both
        // directions: +1 from 9 or from none gives 0, and -1 from 0 or from none gives 9.
        socket_->selected_shortcut = r.from;
        EXPECT_EQ( "", Exec( r.line ) ) << r.fault;
        EXPECT_EQ( r.to, socket_->selected_shortcut ) << r.fault;
    }
    // An out-of-range step or slot shows a plain sentence without "Error in" or "Spell stopped",
    // and that sentence is the whole output.
    EXPECT_EQ( "Invalid shortcut cycle '2'.\n", Exec( "shortcut_cycle( 2 )" ) ) << "quiet mode";
    EXPECT_EQ( "Invalid shortcut slot '11'.\n", Exec( "shortcut_select( 11 )" ) ) << "quiet mode";
}

TEST_F( VmHud, SelectingASlotTwiceDeselectsIt ) {
    Compile( "script bolt()( \"\", \"\" ) { nop; }" );
    EXPECT_EQ( "", Exec( "shortcut_define( 4, \"bolt\" )" ) );
    // The main hand's number indexes hand_spell after subtracting 1, as in the checks below.
    const int32_t main = EntityGetMainHand( Body( socket_ ) );
    // Selecting slot 4, which holds bolt, selects hotbar index 3 and prepares bolt in the main
    // hand.
    EXPECT_EQ( "", Exec( "shortcut_select( 4 )" ) );
    EXPECT_EQ( 3, socket_->selected_shortcut );
    EXPECT_STREQ( "bolt", MStringText( &socket_->hand_spell[ main - 1 ] ) );
    // Selecting the same slot again clears the selection, empties the main hand's spell and leaves
    // nothing held in that hand.
    EXPECT_EQ( "", Exec( "shortcut_select( 4 )" ) );
    EXPECT_EQ( -1, socket_->selected_shortcut );
    EXPECT_STREQ( "", MStringText( &socket_->hand_spell[ main - 1 ] ) ) << "the hand kept its spell";
    const neid_t held = EntityGetHeldInHand( Body( socket_ ), main );
    EXPECT_FALSE( NeidIsValid( &held ) );
}

TEST_F( VmHud, ASpellLivesInOneSlot ) {
    Compile( "script bolt()( \"\", \"\" ) { nop; }" );
    Compile( "script aimed( target : number )( \"\", \"\" ) { nop; }" );
    EXPECT_EQ( "", Exec( "shortcut_define( 2, \"bolt\" )" ) );
    // Defining bolt in slot 5 takes it out of slot 2, whose kind and icon are reset, so one spell
    // occupies one slot at a time.
    EXPECT_EQ( "", Exec( "shortcut_define( 5, \"bolt\" )" ) );
    EXPECT_EQ( SHORTCUT_TYPE_EMPTY, socket_->hotbar[ 1 ].type ) << "slot 2 kept the spell";
    EXPECT_EQ( -1, socket_->hotbar[ 1 ].icon_resource_id );
    EXPECT_EQ( SHORTCUT_TYPE_SPELL, socket_->hotbar[ 4 ].type );
    EXPECT_EQ( DefaultSpellIconResourceId(), socket_->hotbar[ 4 ].icon_resource_id );
    const struct Row {
        const char *line;
        const char *shown;
    } rows[] = {
        { "shortcut_define( 1, \"say\" )", "Error in 'shortcut_define': unknown spell 'say'.\n" },
        { "shortcut_define( 1, \"nothing\" )", "Error in 'shortcut_define': unknown spell 'nothing'.\n" },
        { "shortcut_define( 1, \"aimed\" )",
          "Error in 'shortcut_define': script 'aimed' has parameters, you can not use it directly.\n" },
        { "shortcut_define( 0, \"bolt\" )", "Error in 'shortcut_define': invalid shortcut slot '0'.\n" },
    };
    // Each refused definition of slot 1 must leave hotbar[ 0 ] empty. "say" is a common script and
    // not one of the body's spells, and "aimed" takes a parameter.
    for ( const Row &r : rows ) {
        const std::string shown = Exec( r.line );
        EXPECT_EQ( r.shown, shown.substr( 0, std::string( r.shown ).size() ) ) << shown;
        EXPECT_EQ( SHORTCUT_TYPE_EMPTY, socket_->hotbar[ 0 ].type ) << r.line;
    }
}

TEST_F( VmHud, AFullHandWithoutABackpackIsAPlainSentence ) {
    Compile( "script bolt()( \"\", \"\" ) { nop; }" );
    EXPECT_EQ( "", Exec( "shortcut_define( 2, \"bolt\" )" ) );
    entity_t *body = Body( socket_ );
    // With the right hand as the main hand, holding the dagger there leaves the spell nowhere to
    // go.
    body->flags |= ENTITY_FLAG_RIGHT_HANDED;
    const neid_t dagger = Dagger();
    // Whatever the model says, this dagger fits a backpack: what is missing
    // is the backpack.
    NeidToEcCore( &dagger )->capabilities |= CAP_CHILD_CONTAIN;
    ASSERT_EQ( SUCCESS,
               EntityLinkCreateBetween( &server.simulation_thread, &player_, &dagger, LINK_HOLD, HAND_RIGHT ) );
    // Selecting a spell slot and preparing a spell give the same two plain sentences, with the
    // selection left at -1 and no spell prepared.
    EXPECT_EQ( "You do not carry any backpack to put things in.\nYou should free your right hand first.\n",
               Exec( "shortcut_select( 2 )" ) );
    EXPECT_EQ( -1, socket_->selected_shortcut );
    EXPECT_EQ( "You do not carry any backpack to put things in.\nYou should free your right hand first.\n",
               Exec( "prepare_spell( any hand, \"bolt\" )" ) );
    EXPECT_STREQ( "", MStringText( &socket_->hand_spell[ 1 ] ) );
}

TEST_F( VmHud, SpeedToggleNamesTheNewPace ) {
    entity_t *body = Body( socket_ );
    // The position is set before each toggle; from lying, the toggle moves between fast crawling
    // and crawling.
    body->body_position = 2;  // lying
    body->commands.speed_mode = 0;
    EXPECT_EQ( "Speed set to fast crawling.\n", Exec( "speed_toggle" ) );
    body->body_position = 2;
    EXPECT_EQ( "Speed set to crawling.\n", Exec( "speed_toggle" ) );
    body->body_position = 1;
    // Standing with speed mode 2, the toggle goes back to walking.
    body->commands.speed_mode = 2;
    EXPECT_EQ( "Speed set to walking.\n", Exec( "speed_toggle" ) ) << "stealth returns to normal";
}

TEST_F( VmHud, SwapHandsRestsBothHands ) {
    Compile( "script bolt()( \"\", \"\" ) { nop; }" );
    entity_t *body = Body( socket_ );
    // Both hands are freed of busy ticks first, so the swap is not held back by an earlier action.
    body->hand_busy_ticks[ 0 ] = 0;
    body->hand_busy_ticks[ 1 ] = 0;
    const neid_t ruby = Ruby();
    // The left hand holds the ruby, has bolt prepared and has custom action 20; the swap must move
    // all three to the right hand.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &player_, &ruby, LINK_HOLD, HAND_LEFT ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &socket_->hand_spell[ 1 ], "bolt" ) );
    socket_->custom_action_left = 20;
    EXPECT_EQ( "", Exec( "swap_hands" ) );
    neid_t right = EntityGetHeldInHand( Body( socket_ ), HAND_RIGHT );
    EXPECT_TRUE( NeidIsSame( &ruby, &right ) ) << "the left hand's ruby did not go right";
    EXPECT_STREQ( "bolt", MStringText( &socket_->hand_spell[ 0 ] ) );
    EXPECT_EQ( 20, socket_->custom_action_right );
    // The hand left empty by the swap gets custom action 1.
    EXPECT_EQ( 1, socket_->custom_action_left );
    // The first swap rests both hands, so a second swap at once leaves the ruby, the spell and the
    // action where they are.
    EXPECT_EQ( "", Exec( "swap_hands" ) ) << "the second swap within 33 ticks";
    right = EntityGetHeldInHand( Body( socket_ ), HAND_RIGHT );
    EXPECT_TRUE( NeidIsSame( &ruby, &right ) ) << "the second swap changed the hands";
    EXPECT_EQ( 20, socket_->custom_action_right );
}

TEST_F( VmHud, MainActionsAndPlacement ) {
    entity_t *body = Body( socket_ );
    // Clearing the flag makes the left hand the main hand, so "any hand" below resolves to the
    // left.
    body->flags &= ~ENTITY_FLAG_RIGHT_HANDED;
    // A placement lasts while its item is in the hand: a dagger on the right,
    // a ruby on the left.
    const neid_t dagger = Dagger();
    const neid_t ruby = Ruby();
    ASSERT_EQ( SUCCESS,
               EntityLinkCreateBetween( &server.simulation_thread, &player_, &dagger, LINK_HOLD, HAND_RIGHT ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &player_, &ruby, LINK_HOLD, HAND_LEFT ) );
    // The placement is set straight on the connection: right hand, rotation 4 and the dagger's
    // uuid.
    socket_->placement_hand = HAND_RIGHT;
    socket_->placement_rotation = 4;
    socket_->placement_uuid = NeidToEcCore( &dagger )->uuid;
    const Uuid ruby_uuid = NeidToEcCore( &ruby )->uuid;
    // Setting a main action for the left hand leaves the right hand's placement running, so the
    // rotation stays 4.
    EXPECT_EQ( "", Exec( "set_main_action( any hand, slash action )" ) );
    EXPECT_EQ( 20, socket_->custom_action_left ) << "any hand of a left-handed player is the left";
    EXPECT_EQ( 1, socket_->custom_action_right );
    EXPECT_EQ( 4, socket_->placement_rotation ) << "the other hand's placement ended";
    // A new main action on the placing hand ends its placement: rotation and hand both return to
    // -1.
    EXPECT_EQ( "", Exec( "set_main_action( right hand, dig action )" ) );
    EXPECT_EQ( -1, socket_->placement_rotation ) << "the placing hand's placement goes on";
    EXPECT_EQ( -1, socket_->placement_hand );
    // Put down is refused as a main action in a plain sentence, and the left hand keeps action 20.
    EXPECT_EQ( "Put down can not be a main action.\n", Exec( "set_main_action( left hand, put down action )" ) );
    EXPECT_EQ( 20, socket_->custom_action_left );
    // Rotation during a placement: thirteen steps from 0 end at 1.
    socket_->placement_hand = HAND_LEFT;
    socket_->placement_rotation = 0;
    socket_->placement_uuid = ruby_uuid;
    std::string thirteen;
    for ( int32_t i = 0; i < 13; i++ ) {
        thirteen += "rotate_combined; ";
    }
    EXPECT_EQ( "", Exec( thirteen + "nop" ) );
    EXPECT_EQ( 1, socket_->placement_rotation );
    // cancel ends the placement, resetting both rotation and hand to -1.
    EXPECT_EQ( "", Exec( "cancel" ) );
    EXPECT_EQ( -1, socket_->placement_rotation );
    EXPECT_EQ( -1, socket_->placement_hand );
    // Upright and not placing: nothing changes.
    body->body_position = 1;
    EXPECT_EQ( "", Exec( "rotate_combined" ) );
    EXPECT_EQ( -1, socket_->placement_rotation );
    EXPECT_EQ( 1, Body( socket_ )->body_position );
}

TEST_F( VmHud, AValueOfAnotherTypeIsNoHandAndNoAction ) {
    // A spell may write any type's name where a hand or an action goes: the
    // hands and the action table know nothing past their own values, so
    // such a value is refused, in the quiet form of these instructions.
    struct Row {
        const char *line;
        const char *shown;
        const char *fault;
    } rows[] = {
        { "action( left hand, sapphire )", "Invalid action '28'.\n", "an action past the table reached it" },
        { "action on selection( left hand, sapphire )", "Invalid action '28'.\n", "the same on a selection" },
        { "set_main_action( left hand, sapphire )", "Invalid action '28'.\n",
          "a main action past the table was kept for the hand's trigger" },
        { "action( sapphire, take action )", "Invalid hand '28'.\n", "a hand past the two was used" },
        { "prepare_spell( sapphire, \"x\" )", "Invalid hand '28'.\n", "a spell went to no hand" },
    };
    // The left hand's main action is recorded first, so a refused set_main_action row can be shown
    // to have left it alone.
    const int32_t left = socket_->custom_action_left;
    for ( const Row &r : rows ) {
        // Each refusal is compared whole: a single plain sentence naming the number the other
        // type's value carries, with no "Error in" or "Spell stopped".
        EXPECT_EQ( r.shown, Exec( r.line ) ) << r.fault;
    }
    EXPECT_EQ( left, socket_->custom_action_left ) << "a refused main action changed the hand";
}

TEST_F( VmHud, PrepareSpellTakesOnlyTheEntitysOwnSpells ) {
    Compile( "script bolt()( \"\", \"\" ) { nop; }" );
    Compile( "script aimed( target : number )( \"\", \"\" ) { nop; }" );
    Body( socket_ )->flags |= ENTITY_FLAG_RIGHT_HANDED;
    // A selected slot is set first, so a refusal can be shown to keep it and a successful prepare
    // to clear it.
    socket_->selected_shortcut = 3;
    EXPECT_EQ( "Unknown spell 'say'.\n", Exec( "prepare_spell( any hand, \"say\" )" ) )
        << "a common script is no spell of the player's";
    EXPECT_EQ( "Script 'aimed' has parameters, you can not use it directly.\n",
               Exec( "prepare_spell( left hand, \"aimed\" )" ) );
    EXPECT_EQ( 3, socket_->selected_shortcut );
    // A right-handed player's "any hand" prepare fills hand_spell[ 1 ] with the spell and the
    // default spell icon, and clears the hotbar selection.
    EXPECT_EQ( "", Exec( "prepare_spell( any hand, \"bolt\" )" ) );
    EXPECT_STREQ( "bolt", MStringText( &socket_->hand_spell[ 1 ] ) );
    EXPECT_EQ( DefaultSpellIconResourceId(), socket_->hand_spell_icon[ 1 ] );
    EXPECT_EQ( -1, socket_->selected_shortcut );
}

}  // namespace

namespace {

TEST_F( VmHud, CancelAlwaysTellsTheClient ) {
    // Cancel queues the end-of-control message for the client even when no placement is in
    // progress.
    EXPECT_EQ( "", Exec( "cancel" ) ) << "no placement in progress";
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_END ) ) << "message 16 was not sent";
    // A spell that cancels in a loop leaves the server running and at most
    // one message waiting on the connection.
    Compile( "script cancel loop()( \"\", \"\" )\n{\n    n : number = 0;\n  again >\n    cancel;\n"
             "    increase number( n );\n    is less than number( n, 150 );\n    if true go to label( again );\n}\n" );
    // The count is taken before the loop. After 150 cancels, one message of that kind is waiting
    // and the queued count is unchanged, because each new one replaces the one waiting.
    const int32_t queued = QueuedServerMessages( 16 );
    EXPECT_EQ( "", Exec( "cancel loop" ) );
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_END ) ) << "the 16s did not replace each other";
    EXPECT_EQ( queued, QueuedServerMessages( 16 ) ) << "a spell's 16 went past the queue";
}

TEST_F( VmHud, ActionsOfAnyEntity ) {
    Body( socket_ )->flags |= ENTITY_FLAG_RIGHT_HANDED;
    // With nothing selected, acting on the selection shows nothing at all.
    EXPECT_EQ( "", Exec( "action on selection( right hand, slash action )" ) ) << "an empty selection";
    // An empty hand dispatches with no designated entity: the drop action
    // refuses in its own words, as a plain sentence.
    const std::string shown = Exec( "action( any hand, drop action )" );
    ASSERT_FALSE( shown.empty() ) << "dropping from an empty hand was not refused";
    EXPECT_EQ( std::string::npos, shown.find( "Error in" ) ) << "not quiet with a player: " << shown;
    EXPECT_EQ( std::string::npos, shown.find( "Spell stopped" ) ) << shown;
    EXPECT_TRUE( shown[ 0 ] >= 'A' && shown[ 0 ] <= 'Z' ) << shown;
    // Without a connection the same instruction runs and its refusal is an
    // ordinary script error.
    const std::string detached = Detached( "action( right hand, drop action )" );
    EXPECT_EQ( std::string::npos, detached.find( "must be called from an interactive entity" ) ) << detached;
    EXPECT_NE( std::string::npos, detached.find( "Error in 'action': " ) ) << detached;
}

}  // namespace

namespace {

TEST( VmHudRows, TheInterfaceInstructionsHaveTheirOwnHandlers ) {
    // A fresh handler table is filled by the sentient creator. Each opcode in the checked range
    // must have a handler other than the not-available one, and the table is destroyed afterwards.
    vm_handler_table_t table;
    VmHandlerTableInit( &table );
    ASSERT_EQ( SUCCESS, SentientHandlerTableCreate( &table ) );
    for ( int32_t op = 188; op <= 216; op++ ) {
        EXPECT_NE( &vmSentientNotAvailable, table.entries[ op ].handler ) << "opcode " << op;
    }
    VmHandlerTableDestroy( &table );
}

}  // namespace

namespace {

TEST_F( VmHud, AnItemLivesInOneSlot ) {
    // Each define runs with the dagger selected, so an empty name makes the slot an item slot for
    // that entity.
    const neid_t dagger = Dagger();
    for ( const char *line : { "shortcut_define( 2, \"\" )", "shortcut_define( 7, \"\" )" } ) {
        vm_thread_context_sentient_t *thread = TypeOnly( line );
        Select( thread, dagger );
        const int32_t before = ConsoleLineCount( socket_ );
        Pass();
        EXPECT_EQ( "", ConsoleSince( socket_, before ) ) << line;
    }
    // Moving the dagger to slot 7 empties slot 2, which keeps "dagger" as its name. Slot 7 holds
    // the item, its uuid and its icon.
    EXPECT_EQ( SHORTCUT_TYPE_EMPTY, socket_->hotbar[ 1 ].type ) << "slot 2 kept the item";
    EXPECT_STREQ( "dagger", MStringText( &socket_->hotbar[ 1 ].name ) ) << "the emptied slot forgot its name";
    EXPECT_EQ( SHORTCUT_TYPE_ITEM, socket_->hotbar[ 6 ].type );
    EXPECT_STREQ( "dagger", MStringText( &socket_->hotbar[ 6 ].name ) );
    EXPECT_TRUE( UuidIsEqual( &NeidToEcCore( &dagger )->uuid, &socket_->hotbar[ 6 ].item_uuid ) );
    EXPECT_EQ( EntityGetIconResourceId( NeidToEcCore( &dagger ) ), socket_->hotbar[ 6 ].icon_resource_id );
}

TEST_F( VmHud, AnEntityWithoutSpellsListsNone ) {
    // The examined entity is a ruby, which has no spells.
    const neid_t ruby = Ruby();
    int32_t handle = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &player_, &ruby, &handle ) );
    SetNumber( "examined handle", handle );
    vm_thread_context_sentient_t *thread = TypeOnly( "list_spells; wait ticks( 10 )" );
    // Something in the list beforehand: the listing must empty it.
    MString filler;
    MStringInit( &filler );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &filler, "stale" ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &thread->base.strings, &filler ) );
    MStringDestroy( &filler );
    const int32_t before = ConsoleLineCount( socket_ );
    Pass();
    EXPECT_EQ( "", ConsoleSince( socket_, before ) );
    // An empty result is no refusal: the console stays silent and the thread is still waiting.
    ASSERT_EQ( 1, Threads( socket_ ) );
    EXPECT_EQ( 0, MArraySize( &thread->base.strings ) );
}

}  // namespace

// --- The hotbar's records and its selection ----------------------------------------------------

namespace {

// Wraps a shortcut_t so that Init and Create run on construction and Destroy runs on scope exit. A
// record's name is therefore released even when an ASSERT ends the test early.
struct Shortcut {
    shortcut_t s;
    Shortcut() {
        shortcut_tInit( &s );
        shortcut_tCreate( &s );
    }
    ~Shortcut() { shortcut_tDestroy( &s ); }
};

TEST( VmHudShortcut, ARecordTravelsWholeAndAShortOneIsRefused ) {
    Shortcut fresh;
    // A fresh record has no icon (-1), the empty kind and an empty name.
    EXPECT_EQ( -1, fresh.s.icon_resource_id );
    EXPECT_EQ( SHORTCUT_TYPE_EMPTY, fresh.s.type );
    EXPECT_TRUE( MStringIsEmpty( &fresh.s.name ) );

    Shortcut item;
    ASSERT_EQ( SUCCESS, MStringCopyChars( &item.s.name, "bolt" ) );
    // Every field gets a distinct value so the serialised bytes can be compared position by
    // position with the table below.
    item.s.icon_resource_id = 0x01020304;
    item.s.type = SHORTCUT_TYPE_ITEM;
    item.s.item_uuid = Uuid{ 0x11121314, 0x21222324, 0x31323334, 0x41424344 };
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( SUCCESS, shortcut_tSerialize( &item.s, &bytes ) );
    // The name (4, "bolt", NUL), the icon, the kind, the four uuid words.
    const std::vector<uint8_t> expected = { 4,    0,    0,    0,    'b',  'o',  'l',  't',  0,    4,    3,    2,
                                            1,    1,    0,    0,    0,    0x14, 0x13, 0x12, 0x11, 0x24, 0x23, 0x22,
                                            0x21, 0x34, 0x33, 0x32, 0x31, 0x44, 0x43, 0x42, 0x41 };
    ASSERT_EQ( (int32_t)expected.size(), MArraySize( &bytes ) );
    EXPECT_EQ( 0, memcmp( expected.data(), bytes.elements, expected.size() ) );

    // Reading the bytes back must mark them valid, move the cursor exactly to the end and give a
    // record equal to the original.
    Shortcut back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, shortcut_tDeserialize( &back.s, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( (int32_t)expected.size(), cursor );
    EXPECT_TRUE( shortcut_tIsEqual( &item.s, &back.s ) );

    // Every cut of the record is refused and reads no further than the bytes.
    for ( int32_t cut = 0; cut < (int32_t)expected.size(); cut++ ) {
        MArray part;
        MArrayCreate( &part, 1, nullptr );
        ASSERT_EQ( SUCCESS, MArrayAppendMany( &part, expected.data(), cut ) );
        Shortcut s;
        int32_t at = 0;
        bool ok = true;
        ASSERT_EQ( SUCCESS, shortcut_tDeserialize( &s.s, &part, &at, &ok ) );
        EXPECT_FALSE( ok ) << "a record cut after " << cut << " bytes was taken";
        EXPECT_LE( at, cut );
        MArrayDestroy( &part );
    }
    MArrayDestroy( &bytes );
}

TEST( VmHudShortcut, CopyEqualityDumpAndSize ) {
    Shortcut a;
    ASSERT_EQ( SUCCESS, MStringCopyChars( &a.s.name, "bolt" ) );
    a.s.icon_resource_id = 7;
    a.s.type = SHORTCUT_TYPE_SPELL;
    Shortcut b;
    // shortcut_tCopy copies every field and gives the copy its own name text, as the pointer
    // comparison shows.
    ASSERT_EQ( SUCCESS, shortcut_tCopy( &b.s, &a.s ) );
    EXPECT_TRUE( shortcut_tIsEqual( &a.s, &b.s ) );
    EXPECT_EQ( 0, strcmp( "bolt", MStringText( &b.s.name ) ) );
    EXPECT_NE( MStringText( &a.s.name ), MStringText( &b.s.name ) ) << "the copy shares the name's text";
    const struct Row {
        const char *fault;
        void ( *change )( shortcut_t * );
    } rows[] = {
        { "the names", []( shortcut_t *s ) { MStringCopyChars( &s->name, "bolu" ); } },
        { "the icons", []( shortcut_t *s ) { s->icon_resource_id = 8; } },
        { "the kinds", []( shortcut_t *s ) { s->type = SHORTCUT_TYPE_ITEM; } },
        { "the uuids", []( shortcut_t *s ) { s->item_uuid.w3 = 1; } },
    };
    // Each row changes one field of a fresh copy, so every field is shown to take part in
    // shortcut_tIsEqual.
    for ( const Row &r : rows ) {
        Shortcut c;
        ASSERT_EQ( SUCCESS, shortcut_tCopy( &c.s, &a.s ) );
        r.change( &c.s );
        EXPECT_FALSE( shortcut_tIsEqual( &a.s, &c.s ) ) << r.fault << " are not compared";
    }
    // The memory size is the struct plus the name's heap bytes, so an empty name adds nothing.
    EXPECT_EQ( (int32_t)sizeof( shortcut_t ) + MStringHeapSize( &a.s.name ), shortcut_tMemorySize( &a.s ) );
    const Shortcut empty;
    EXPECT_EQ( (int32_t)sizeof( shortcut_t ), shortcut_tMemorySize( &empty.s ) );

    // The labels at the indentation, the name's text only, four further.
    FILE *file = tmpfile();
    // The dump goes to a temporary file that is read back in full, up to 255 bytes. The
    // zero-filled buffer and the read count make the comparison exact.
    ASSERT_NE( nullptr, file );
    shortcut_tDump( &a.s, 6, file );
    rewind( file );
    char buffer[ 256 ] = {};
    const size_t read = fread( buffer, 1, sizeof( buffer ) - 1, file );
    fclose( file );
    EXPECT_EQ( "  name: " + std::string( 10, ' ' ) + "bolt" + "icon_resource_id: " + "  type: " + "item_uuid: ",
               std::string( buffer, read ) );

    // The array's copy goes through the record's operations.
    MArray list;
    // An array built with the record's class methods copies through shortcut_tCopy on append, so
    // the stored element is equal to the original but has its own name text.
    MArrayCreate( &list, (int32_t)sizeof( shortcut_t ), &shortcut_t_class_methods );
    ASSERT_EQ( SUCCESS, MArrayAppend( &list, &a.s ) );
    EXPECT_TRUE( shortcut_tIsEqual( &a.s, &MARRAY_AT( &list, shortcut_t, 0 ) ) );
    EXPECT_NE( MStringText( &a.s.name ), MStringText( &MARRAY_AT( &list, shortcut_t, 0 ).name ) );
    MArrayDestroy( &list );
}

TEST_F( VmHud, AnItemSlotIsNoSpellAndBothHandsFollowARename ) {
    const neid_t dagger = Dagger();
    // This API takes hotbar indexes counted from 0, unlike the script instructions; 2 is hotbar[ 2
    // ].
    ASSERT_EQ( SUCCESS, InteractiveSocketShortcutDefineItem( socket_, 2, &dagger ) );
    Text dagger_name( "dagger" );
    // An item slot named "dagger" does not answer a spell lookup of the same name.
    EXPECT_EQ( -1, HotbarFindSpell( socket_, &dagger_name.s ) ) << "an item slot answered for a spell";
    Compile( "script dagger()( \"\", \"\" ) { nop; }" );
    bool found = false;
    bool usable = false;
    ASSERT_EQ( SUCCESS, InteractiveSocketShortcutDefineSpell( socket_, 5, &dagger_name.s, &found, &usable ) );
    // Once a spell named dagger is defined at index 5, the lookup finds that slot and skips the
    // item slot.
    EXPECT_EQ( 5, HotbarFindSpell( socket_, &dagger_name.s ) ) << "the spell of the item's name is in slot 6";

    Text bolt( "bolt" );
    Text zap( "zap" );
    Text other( "other" );
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hand_spell[ 0 ], &bolt.s ) );
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hand_spell[ 1 ], &bolt.s ) );
    // ui_changed is cleared first, so the rename can be shown to set it.
    socket_->ui_changed = 0;
    // Renaming bolt to zap changes every hand whose prepared spell has the old name, both hands
    // here.
    ASSERT_EQ( SUCCESS, HandbarRenameSpell( socket_, &bolt.s, &zap.s ) );
    EXPECT_STREQ( "zap", MStringText( &socket_->hand_spell[ 0 ] ) );
    EXPECT_STREQ( "zap", MStringText( &socket_->hand_spell[ 1 ] ) ) << "the right hand kept the old name";
    EXPECT_EQ( 1, socket_->ui_changed );
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hand_spell[ 1 ], &other.s ) );
    // With the right hand holding another spell, only the left hand, which matches, is renamed
    // back.
    ASSERT_EQ( SUCCESS, HandbarRenameSpell( socket_, &zap.s, &bolt.s ) );
    EXPECT_STREQ( "bolt", MStringText( &socket_->hand_spell[ 0 ] ) );
    EXPECT_STREQ( "other", MStringText( &socket_->hand_spell[ 1 ] ) ) << "another spell was renamed";
}

TEST_F( VmHud, AnItemThatLeavesEmptiesItsSlotButKeepsTheName ) {
    const neid_t dagger = Dagger();
    ASSERT_EQ( SUCCESS, InteractiveSocketShortcutDefineItem( socket_, 2, &dagger ) );
    ASSERT_EQ( SHORTCUT_TYPE_ITEM, socket_->hotbar[ 2 ].type );
    socket_->ui_changed = 0;
    // Removing shortcuts by the dagger's uuid empties its slot and clears the icon, keeps the name
    // and marks the interface changed.
    HotbarRemoveItemShortcuts( socket_, &NeidToEcCore( &dagger )->uuid );
    EXPECT_EQ( SHORTCUT_TYPE_EMPTY, socket_->hotbar[ 2 ].type );
    EXPECT_EQ( -1, socket_->hotbar[ 2 ].icon_resource_id );
    EXPECT_STREQ( "dagger", MStringText( &socket_->hotbar[ 2 ].name ) ) << "the emptied slot forgot its name";
    EXPECT_EQ( 1, socket_->ui_changed );
    std::vector<std::string> expected( 10, "" );
    expected[ 2 ] = "dagger";
    EXPECT_EQ( expected, ShortcutTexts() );
}

TEST_F( VmHud, TheSelectionFollowsTheMainHand ) {
    entity_t *body = Body( socket_ );
    body->flags |= ENTITY_FLAG_RIGHT_HANDED;
    const neid_t dagger = Dagger();
    ASSERT_EQ( SUCCESS, InteractiveSocketShortcutDefineItem( socket_, 4, &dagger ) );
    Compile( "script bolt()( \"\", \"\" ) { nop; }" );
    Text bolt( "bolt" );
    bool found = false;
    bool usable = false;
    ASSERT_EQ( SUCCESS, InteractiveSocketShortcutDefineSpell( socket_, 7, &bolt.s, &found, &usable ) );

    // An empty main hand without a spell keeps the selection.
    socket_->selected_shortcut = 2;
    Pass();
    EXPECT_EQ( 2, socket_->selected_shortcut ) << "an empty main hand without a spell changed the selection";
    // Holding the item of slot 4 (the fifth) in the main hand selects it.
    ASSERT_EQ( SUCCESS,
               EntityLinkCreateBetween( &server.simulation_thread, &player_, &dagger, LINK_HOLD, HAND_RIGHT ) );
    Pass();
    EXPECT_EQ( 4, socket_->selected_shortcut );
    // An item no slot holds selects none.
    socket_->hotbar[ 4 ].type = SHORTCUT_TYPE_EMPTY;
    Pass();
    EXPECT_EQ( -1, socket_->selected_shortcut );
    // The hold link is broken so the main hand is empty before a spell is prepared in it.
    const int32_t link = EntityFindChildLinkIndexByNeid( Body( socket_ ), &dagger, LINK_HOLD );
    ASSERT_GE( link, 0 );
    EntityChildLinkBreak( &player_, link );
    // A prepared spell selects its slot.
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hand_spell[ HAND_RIGHT - 1 ], &bolt.s ) );
    Pass();
    EXPECT_EQ( 7, socket_->selected_shortcut );
}

}  // namespace
