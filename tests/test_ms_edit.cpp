// Script editing: removing scripts (and what it does to calls, code and the
// threads still running in them), renaming scripts, variables and labels,
// the rules of new names and the names suggested, and the source lines the
// spell editor generates.
#include "test_ms_scripts.h"

#include <filesystem>
#include <strings.h>

#include "cs_marray_string.h"
#include "cs_ms_link.h"
#include "cs_ms_token.h"
#include "cs_ms_vm_type.h"

using namespace scripts;

namespace fs = std::filesystem;

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// Walks the symbol table in order and returns the nth entry whose name, symbol type and supertype
// all match. Because of the short-circuit "&&", nth counts down only on a full match. With nth 1,
// the first match turns it from 1 to 0 and is skipped, and the second match returns. Fewer than
// nth + 1 matches give nullptr.
const symbol_t *Entry( const parser_t *p, const char *name, int32_t symbol_type, int32_t supertype,
                       int32_t nth = 0 ) {
    for ( int32_t i = 0; i < SymbolTableCount( &p->symbol_table ); i++ ) {
        const symbol_t *s = SymbolTableAt( &p->symbol_table, i );
        if ( MStringIsEqualChars( &s->name, name ) && s->symbol_type == symbol_type && s->supertype == supertype &&
             nth-- == 0 ) {
            return s;
        }
    }
    return nullptr;
}

// Counts the entries of any type and supertype that carry this name, comparing the name alone.
int32_t CountNamed( const parser_t *p, const char *name ) {
    int32_t n = 0;
    for ( int32_t i = 0; i < SymbolTableCount( &p->symbol_table ); i++ ) {
        n += MStringIsEqualChars( &SymbolTableAt( &p->symbol_table, i )->name, name ) ? 1 : 0;
    }
    return n;
}

// --- New names ---------------------------------------------------------------------

struct NameCase {
    // The text streamed after a failed expectation, so that each row says which rule it checks.
    const char *fault;
    // The name as typed, before cleaning.
    const char *typed;
    // The name expected back after cleaning: lower case, single spaces, trimmed, with the
    // punctuation and non-ASCII bytes dropped, as the rows show.
    const char *cleaned;
    // The verdict expected from the judge. A name can be cleaned and still refused.
    bool valid;
};

// Each row checks two outputs of ParserPrepareNewSymbolName: the name cleaned in place, and the
// verdict through the bool. The call returns SUCCESS even for refused names, so a refusal never
// shows in the status.
TEST( ScriptEditTest, PrepareNewSymbolNameCleansAndJudges ) {
    ScriptWorld w;
    // 251 characters is one more than the 250 of the next line. The two rows built from these
    // strings pin the limit exactly, with the longer one refused and the shorter one kept.
    const std::string too_long( 251, 'a' );
    const std::string longest( 250, 'a' );
    const NameCase cases[] = {
        { "spaces, capitals and punctuation", "  Fire  Ball!! ", "fire ball", true },
        { "a keyword as a later word is allowed", "thing script", "thing script", true },
        { "letters beyond ASCII are dropped", "\xC3\x89lan", "lan", true },
        { "digits after letters", "spell 2", "spell 2", true },
        { "a word starting with a keyword's letters", "types", "types", true },
        { "digits only", "12345", "12345", false },
        { "the end label", "END", "end", false },
        { "a word starting with an underscore", "my _secret", "my _secret", false },
        { "an underscore at the start", "_x", "_x", false },
        { "a first word that is a keyword", "Script thing", "script thing", false },
        { "object", "object", "object", false },
        { "an instruction's name", "Set   Number", "set number", false },
        { "the one-shot script's name", "interactivetmp", "interactivetmp", false },
        { "nothing left", "!!! ...", "", false },
        { "empty", "", "", false },
        { "longer than the tokenizer reads back", too_long.c_str(), too_long.c_str(), false },
        { "as long as the tokenizer reads", longest.c_str(), longest.c_str(), true },
    };
    for ( const NameCase &c : cases ) {
        Text name( c.typed );
        // Starts as the opposite of the expected verdict, so a call that never writes the flag
        // fails the check.
        bool valid = !c.valid;
        ASSERT_EQ( ParserPrepareNewSymbolName( &w.local, &name.s, &valid ), SUCCESS ) << c.fault;
        EXPECT_EQ( name.str(), c.cleaned ) << c.fault;
        EXPECT_EQ( valid, c.valid ) << c.fault;
    }
}

// --- Removal -------------------------------------------------------------------------

const char *const three_scripts = "script a() { nop; }\nscript b() { a; nop; }\nscript c() { a; }\n";

// Removing a script that is not last must leave every other word at its address. The script's own
// words become the freed marker, and each call of it loses its target.
TEST( ScriptEditTest, RemovingAScriptInTheMiddleFreesItsWords ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( three_scripts ), "" );
    // Snapshot of every code word before the removal; the expected image is built from it.
    const std::vector<int32_t> before = Code( &w.local );
    // Start address and word count of script a, used to mark the words that must read as freed.
    const int32_t a = w.Script( &w.local, "a" )->resolving_value;
    const int32_t a_size = w.Script( &w.local, "a" )->size;
    // The first resolved call of a in table order is the one in b, since b is compiled before c.
    // Its ip_to_fill is the operand word that holds a's address.
    const int32_t b_call = Entry( &w.local, "a", SYMBOL_TYPE_FUNCTION, SYMBOL_ENTRY_SUPERTYPE_RESOLVED, 0 )->ip_to_fill;
    // The second resolved call of a, the one in c.
    const int32_t c_call = Entry( &w.local, "a", SYMBOL_TYPE_FUNCTION, SYMBOL_ENTRY_SUPERTYPE_RESOLVED, 1 )->ip_to_fill;
    Text error;
    ASSERT_EQ( ParserRemoveSymbol( &w.core, &w.local, a, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );

    std::vector<int32_t> expected = before;
    // Every word from a's start up to but not including start + size becomes the freed marker. The
    // words are not cut, so b and c keep their addresses.
    for ( int32_t i = a; i < a + a_size; i++ ) {
        expected[ (size_t)i ] = EDIT_FREED_CODE_WORD;
    }
    // The call operands of a in b and c are reset to -1, since their target is gone.
    expected[ (size_t)b_call ] = -1;
    expected[ (size_t)c_call ] = -1;
    EXPECT_EQ( Code( &w.local ), expected ) << "every other address must stay";
    EXPECT_EQ( w.Script( &w.local, "a" ), nullptr );
    EXPECT_EQ( Entry( &w.local, "a", SYMBOL_TYPE_FUNCTION, SYMBOL_ENTRY_SUPERTYPE_RESOLVED ), nullptr );
    // The call in b now stands as an unresolved entry at the same operand word. The next link of a
    // script named a fills it.
    const symbol_t *call = Entry( &w.local, "a", SYMBOL_TYPE_FUNCTION, SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED );
    ASSERT_NE( call, nullptr ) << "a call of the removed script must wait for a new one";
    EXPECT_EQ( call->ip_to_fill, b_call );
    EXPECT_NE( w.Script( &w.local, "b" ), nullptr );
    // The listing of b still shows "a;" from the call entry's name, though its operand now holds
    // -1.
    const std::vector<std::string> b_lines = { "script b(  )\n{\n", "    a;\n", "    nop;\n", "    return;\n", "}\n" };
    EXPECT_EQ( w.List( "b" ), b_lines ) << "an unresolved call still lists by its name";

    // A new script of that name is found by the next link.
    ASSERT_EQ( w.Compile( "script a() { message new line; }\n" ), "" );
    // After a new a is compiled and linked, b's operand holds the new start with the object-space
    // flag set.
    EXPECT_EQ( Code( &w.local )[ (size_t)b_call ], ADDR_OBJECT_SPACE | w.Script( &w.local, "a" )->resolving_value );
}

// Removing the script at the end of the code truncates byte_code to that script's start, rather
// than leaving freed words behind.
TEST( ScriptEditTest, RemovingTheLastScriptCutsTheCode ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( three_scripts ), "" );
    const int32_t c = w.Script( &w.local, "c" )->resolving_value;
    const int32_t symbols_of_b = SymbolTableCount( &w.local.symbol_table );
    Text error;
    ASSERT_EQ( ParserRemoveSymbol( &w.core, &w.local, c, &error.s ), SUCCESS );
    // The code length now equals c's old start, so no freed word is left at the end.
    EXPECT_EQ( w.local.byte_code.nb_elements, c );
    EXPECT_EQ( w.Script( &w.local, "c" ), nullptr );
    // Two entries go: c's definition and c's resolved call of a. Script a stays because b still
    // calls it.
    EXPECT_EQ( SymbolTableCount( &w.local.symbol_table ), symbols_of_b - 2 ) << "c and its call of a go";
    EXPECT_NE( w.Script( &w.local, "a" ), nullptr );
}

TEST( ScriptEditTest, RemovingTheLastScriptGivesBackTheRoomOfEarlierRemovals ) {
    // Scripts removed out of order (a typed command that ends while a later
    // one still runs) leave freed words; when the script at the end goes,
    // they go with it, back to the end of the last script left. Otherwise a
    // body that types long enough fills with freed words and can hold no
    // spell at all.
    struct Row {
        // Scripts removed in this order. The order decides which removal is last, and so whether
        // the code is cut.
        std::vector<const char *> removed;  // in this order
        const char *last_left;              // the script whose end the code ends at; nullptr: only the filler
        const char *fault;
    } rows[] = {
        { { "b", "c" }, "a", "the words b left were kept when c went" },
        { { "a", "b", "c" }, nullptr, "the words of a and b were kept when c went" },
        { { "a", "c" }, "b", "the code was cut past b, which stays" },
        { { "b", "a" }, "c", "removals in the middle cut the code" },
    };
    // Each row starts from a fresh world, so earlier removals never carry into a later row.
    for ( const Row &r : rows ) {
        ScriptWorld w;
        ASSERT_EQ( w.Compile( three_scripts ), "" );
        const int32_t length = w.local.byte_code.nb_elements;
        std::vector<int32_t> starts;
        for ( const char *name : r.removed ) {
            starts.push_back( w.Script( &w.local, name )->resolving_value );
        }
        // Without a last_left script, only the filler word at address 0 stays, so the code must
        // end at length 1.
        int32_t end = 1;  // the filler word at address 0
        if ( r.last_left != nullptr ) {
            const symbol_t *left = w.Script( &w.local, r.last_left );
            // When c stays, nothing at the end was removed, so the code keeps its full compiled
            // length. Otherwise it ends right after last_left. For row {b, c}, the end is a's
            // start plus a's size.
            end = r.last_left == std::string( "c" ) ? length : left->resolving_value + left->size;
        }
        // Removes by the start addresses taken before any removal. A removal here never moves the
        // scripts that stay, so these addresses still point at the right scripts.
        for ( int32_t start : starts ) {
            Text error;
            ASSERT_EQ( ParserRemoveSymbol( &w.core, &w.local, start, &error.s ), SUCCESS ) << r.fault;
            EXPECT_EQ( error.str(), "" );
        }
        EXPECT_EQ( w.local.byte_code.nb_elements, end ) << r.fault;
        // A new script (a again when a went: the calls left wait for it)
        // takes the room given back.
        const bool a_gone = std::string( r.removed[ 0 ] ) == "a" || std::string( r.removed.back() ) == "a";
        ASSERT_EQ( w.Compile( a_gone ? "script a() { nop; }\n" : "script d() { nop; }\n" ), "" ) << r.fault;
        // The new script starts exactly where the cut code ended, which proves the room was given
        // back.
        EXPECT_EQ( w.Script( &w.local, a_gone ? "a" : "d" )->resolving_value, end ) << r.fault;
    }
}

// An unknown name is refused by error text, not by the return status. The stored image of the
// parser stays byte for byte the same.
TEST( ScriptEditTest, RemovalByNameRefusesAnUnknownScript ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( three_scripts ), "" );
    const std::vector<uint8_t> before = Stored( &w.local );
    Text error;
    Text name( "nowhere" );
    ASSERT_EQ( ParserRemoveSymbolByName( &w.core, &w.local, &name.s, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "unknown script 'nowhere'" );
    EXPECT_EQ( Stored( &w.local ), before );
    Text b( "b" );
    // Clears the earlier refusal, so the empty text checked below comes from the second call
    // alone.
    MStringEmpty( &error.s );
    ASSERT_EQ( ParserRemoveSymbolByName( &w.core, &w.local, &b.s, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( w.Script( &w.local, "b" ), nullptr );
}

// Address 2 is not the start of a script in three_scripts, so the removal dies on an assertion
// whose text contains "size != -1". ThreadsafeDeathTests is registered at the top of the namespace
// for such checks.
TEST( ScriptEditTest, RemovalAtAnAddressWithoutAScriptIsFatal ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( three_scripts ), "" );
    Text error;
    EXPECT_DEATH( ParserRemoveSymbol( &w.core, &w.local, 2, &error.s ), "size != -1" );
}

// Both dump files are deleted first, so finding them afterwards proves this removal wrote them.
TEST( ScriptEditTest, RemovalWithTheDumpFlagWritesBothDumps ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( three_scripts ), "" );
    const std::string folder = MStringText( &parser_static.dump_folder );
    fs::remove( folder + "/" DISASM_REMOVAL_COMMANDS_FILE );
    fs::remove( folder + "/" EDIT_REMOVAL_LINKER_FILE );
    // Set after the compile, so only the removal runs with dumps on.
    w.local.dump_files = 1;
    Text error;
    ASSERT_EQ( ParserRemoveSymbol( &w.core, &w.local, w.Script( &w.local, "b" )->resolving_value, &error.s ),
               SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_TRUE( fs::exists( folder + "/" DISASM_REMOVAL_COMMANDS_FILE ) );
    EXPECT_TRUE( fs::exists( folder + "/" EDIT_REMOVAL_LINKER_FILE ) );
}

// --- Removal under running threads ------------------------------------------------------

// A host of the object space: its threads, and the guard that ends those that
// still run in code about to go.
struct GuardHost {
    // The world whose local parser the guard watches. The guard ignores calls made for any other
    // parser.
    ScriptWorld &w;
    // Handler table built from the base handlers alone, used by every thread this host runs.
    vm_handler_table_t table;
    // Fixed random state, so runs repeat the same way.
    uint32_t random_state[ 4 ] = { 1, 2, 3, 4 };
    // Threads owned by the host, also those pushed in by tests. The destructor destroys and
    // deletes each one.
    std::vector<vm_thread_context_base_t *> threads;
    // Indices in threads, as text, of the threads the guard aborted, kept in the order they were
    // aborted.
    std::vector<std::string> ended;
    // Counts every guard call, including calls made for other parsers.
    int32_t guard_calls = 0;
    // When set, the guard refuses every removal in the local parser.
    bool refuse = false;

    // Installs Guard with this host as its data. There is one guard for all parsers, so the
    // destructor must clear it before the host goes.
    explicit GuardHost( ScriptWorld &world ) : w( world ) {
        VmHandlerTableInit( &table );
        EXPECT_EQ( VmHandlerTableCreate( &table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, nullptr, 0 ), SUCCESS );
        ParserSetScriptRemovalGuard( Guard, this, nullptr, nullptr );
    }
    // Clears the guard before deleting the threads, so no later removal reaches a host that is
    // gone.
    ~GuardHost() {
        ParserSetScriptRemovalGuard( nullptr, nullptr, nullptr, nullptr );
        for ( vm_thread_context_base_t *t : threads ) {
            vm_thread_context_base_tDestroy( t );
            delete t;
        }
        VmHandlerTableDestroy( &table );
    }

    // Collects all text the threads show. Test 343 shows that a thread running into freed code
    // leaves its failure message here.
    std::string shown;

    // Accepts every event clear and does nothing.
    static int32_t ClearEvent( void *, int32_t ) { return SUCCESS; }
    // Appends each shown text to the string passed as message data, which is the host's shown.
    static int32_t Show( void *message_data, const MString *text ) {
        *(std::string *)message_data += Str( text );
        return SUCCESS;
    }

    // Builds the per-run context positionally, so the order must match the fields of
    // vmh_specific_context. Each run gets a fresh context bound to the given thread.
    vmh_specific_context Env( vm_thread_context_base_t *t ) {
        return { &table,           &w.local,         &w.core,         VmDetachOneThreadTest, nullptr,
                 ClearEvent,       t,                nullptr,         Show,                  &shown,
                 VmLogMessageTest, stdout,           VmSecondsToTicksTest, nullptr,        nullptr,
                 random_state,     VmMenuClearTest,  VmMenuSendTest,  VmPropertyGetPointerTest };
    }

    // Starts a thread at the script's start, with the object-space flag set. The thread is stored
    // so the guard can inspect it and the destructor can free it.
    vm_thread_context_base_t *Start( const char *script, int32_t action = ACTION_ON_RETURN_CLEAR_EVENT ) {
        vm_thread_context_base_t *t = new vm_thread_context_base_t;
        vm_thread_context_base_tCreate( t );
        vm_thread_context_base_tInitScalar( t );
        EXPECT_EQ( vm_thread_context_base_tStartScalar( t, ADDR_OBJECT_SPACE | w.Script( &w.local, script )->resolving_value,
                                                        action ),
                   SUCCESS );
        threads.push_back( t );
        return t;
    }

    // One run, as a host does each tick.
    void Run( vm_thread_context_base_t *t, int32_t elapsed_ticks = 1 ) {
        // A fresh context per run, so the thread argument in it always matches t.
        vmh_specific_context env = Env( t );
        EXPECT_EQ( VmHostRunThread( t, &env, elapsed_ticks ), SUCCESS );
    }

    // Called before code in [start, end) of a parser is removed. It ends every live thread that
    // still uses that range. A refusal goes back as error text; the return value signals only a
    // failure of the guard itself.
    static int32_t Guard( void *host, const parser_t *parser, int32_t start, int32_t end, MString *error ) {
        GuardHost *self = (GuardHost *)host;
        self->guard_calls++;
        if ( parser != &self->w.local ) {
            return SUCCESS;
        }
        if ( self->refuse ) {
            // Returns the copy's status, so the refusal is seen through the filled error text and
            // not through the status.
            return MStringCopyChars( error, "a spell is running there" );
        }
        for ( size_t i = 0; i < self->threads.size(); i++ ) {
            vm_thread_context_base_t *t = self->threads[ i ];
            // Stopped threads are skipped. VmThreadUsesCode looks at the ip, the frames and the
            // trace, as the cases of test 446 show.
            if ( t->state != THREAD_STOPPED && VmThreadUsesCode( t, ADDR_OBJECT_SPACE, start, end ) ) {
                vmh_specific_context env = self->Env( t );
                // An abort that fails stops the walk and returns 1, which is not SUCCESS.
                if ( vmAbort2( t, &env, 1 ) != SUCCESS ) {
                    return 1;
                }
                // Records the index in threads, so the cases can check which thread ended.
                self->ended.push_back( std::to_string( i ) );
            }
        }
        return SUCCESS;
    }
};

// inner waits 3 ticks. outer calls inner, so while inner waits, outer's return address stays on
// the stack. other waits on its own, in code that no other script uses.
const char *const waiting_scripts = "script inner() { wait ticks( 3 ); }\n"
                                    "script outer() { inner; message new line; }\n"
                                    "script other() { wait ticks( 3 ); }\n";

// Thread 0 runs outer, which nests inner, and thread 1 runs other. Each row removes one script and
// checks that only the threads using its code were ended.
TEST( ScriptEditTest, RemovalEndsTheThreadsStillRunningInTheScript ) {
    struct Case {
        const char *fault;
        const char *removed;
        // Indices of the threads the guard must end: 0 for nested, 1 for plain.
        std::vector<std::string> ended;
    };
    const Case cases[] = {
        { "a thread whose return address lies in the script", "outer", { "0" } },
        { "a thread whose instruction pointer lies in the script", "inner", { "0" } },
        { "a thread of another script must go on", "other", { "1" } },
    };
    for ( const Case &c : cases ) {
        ScriptWorld w;
        ASSERT_EQ( w.Compile( waiting_scripts ), "" );
        GuardHost host( w );
        vm_thread_context_base_t *nested = host.Start( "outer" );
        vm_thread_context_base_t *plain = host.Start( "other" );
        // One run each reaches the wait, so both threads are parked in their scripts when the
        // removal comes.
        host.Run( nested );
        host.Run( plain );
        ASSERT_GE( nested->state, THREAD_WAITING_FIRST ) << c.fault;
        ASSERT_GE( plain->state, THREAD_WAITING_FIRST ) << c.fault;

        Text error;
        ASSERT_EQ( ParserRemoveSymbol( &w.core, &w.local, w.Script( &w.local, c.removed )->resolving_value, &error.s ),
                   SUCCESS )
            << c.fault;
        EXPECT_EQ( error.str(), "" ) << c.fault;
        // A single removal asks the guard exactly once.
        EXPECT_EQ( host.guard_calls, 1 ) << c.fault;
        EXPECT_EQ( host.ended, c.ended ) << c.fault;
        // The others run on to their end and never meet freed code.
        for ( int tick = 0; tick < 5; tick++ ) {
            host.Run( nested );
            host.Run( plain );
        }
        EXPECT_EQ( nested->state, THREAD_STOPPED ) << c.fault;
        EXPECT_EQ( plain->state, THREAD_STOPPED ) << c.fault;
        // An empty shown proves that no thread returned into freed words.
        EXPECT_EQ( host.shown, "" ) << c.fault << ": a thread met freed code";
    }
}

TEST( ScriptEditTest, AThreadLeftInARemovedScriptWouldRunIntoFreedCode ) {
    // What the guard prevents: without one, the caller's frame returns into
    // the freed words and the spell fails as damaged.
    ScriptWorld w;
    ASSERT_EQ( w.Compile( waiting_scripts ), "" );
    GuardHost host( w );
    // Clears the guard that the host constructor installed, so this removal runs unguarded.
    ParserSetScriptRemovalGuard( nullptr, nullptr, nullptr, nullptr );
    vm_thread_context_base_t *nested = host.Start( "outer" );
    // One run parks the thread in inner, with outer's frame on its stack.
    host.Run( nested );
    Text error;
    ASSERT_EQ( ParserRemoveSymbol( &w.core, &w.local, w.Script( &w.local, "outer" )->resolving_value, &error.s ),
               SUCCESS );
    for ( int tick = 0; tick < 5; tick++ ) {
        host.Run( nested );
    }
    // The thread returns into outer's freed words and fails with this message.
    EXPECT_EQ( host.shown, "The spell is damaged, it failed.\n" );
}

TEST( ScriptEditTest, GuardMayRefuseTheRemoval ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( waiting_scripts ), "" );
    GuardHost host( w );
    // Every removal in the local parser is now refused.
    host.refuse = true;
    const std::vector<uint8_t> before = Stored( &w.local );
    Text error;
    ASSERT_EQ( ParserRemoveSymbol( &w.core, &w.local, w.Script( &w.local, "other" )->resolving_value, &error.s ),
               SUCCESS );
    // The refusal arrives as error text while the call still returns SUCCESS, and nothing is
    // stored.
    EXPECT_EQ( error.str(), "a spell is running there" );
    EXPECT_EQ( Stored( &w.local ), before ) << "a refused removal changes nothing";
}

// A typed command compiles to a script appended at the end of the code. A thread started with
// ACTION_ON_RETURN_REMOVE_SCRIPT removes that script when it returns. Because it is last, the code
// is cut back to its length before the command.
TEST( ScriptEditTest, OneShotScriptGoesWhenItsThreadReturns ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( waiting_scripts ), "" );
    GuardHost host( w );
    vm_thread_context_base_t *plain = host.Start( "other" );
    // Parks plain in its wait before the one-shot is appended, so it is alive when the guard runs.
    host.Run( plain );
    const std::vector<int32_t> code_before = Code( &w.local );
    const int32_t symbols_before = SymbolTableCount( &w.local.symbol_table );

    Text command( "message text( \"one shot\" ); message new line" );
    Text error;
    int32_t entry = 0;
    // Compiles the command into the local parser and returns its entry address in entry.
    ASSERT_EQ( ParserAppendInteractive( &w.core, &w.local, &w.scratch, &command.s, &entry, nullptr, &error.s ),
               SUCCESS );
    ASSERT_EQ( error.str(), "" );
    ASSERT_TRUE( ADDR_IS_OBJECT_SPACE( entry ) );
    vm_thread_context_base_t *shot = new vm_thread_context_base_t;
    vm_thread_context_base_tCreate( shot );
    vm_thread_context_base_tInitScalar( shot );
    ASSERT_EQ( vm_thread_context_base_tStartScalar( shot, entry, ACTION_ON_RETURN_REMOVE_SCRIPT ), SUCCESS );
    host.threads.push_back( shot );
    // The command has no wait, so one run reaches its return and triggers the removal.
    host.Run( shot );

    EXPECT_EQ( shot->state, THREAD_STOPPED );
    EXPECT_EQ( host.guard_calls, 1 ) << "the one-shot's removal asks the host too";
    EXPECT_TRUE( host.ended.empty() ) << "the returning thread has already stopped; the waiting one is elsewhere";
    // Words and symbols match the state before the command, since the one-shot was last and its
    // code was cut.
    EXPECT_EQ( Code( &w.local ), code_before ) << "the one-shot's code was the last and is cut";
    EXPECT_EQ( SymbolTableCount( &w.local.symbol_table ), symbols_before );
    EXPECT_GE( plain->state, THREAD_RUNNING_AFTER_WAIT ) << "the other thread still waits";
}

// The one-shot waits, so its thread still runs inside its script when the script is removed by
// name.
TEST( ScriptEditTest, RemovingARunningOneShotLetsItsThreadRemoveIt ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( waiting_scripts ), "" );
    GuardHost host( w );
    const std::vector<int32_t> code_before = Code( &w.local );
    Text command( "wait ticks( 3 )" );
    Text error;
    int32_t entry = 0;
    ASSERT_EQ( ParserAppendInteractive( &w.core, &w.local, &w.scratch, &command.s, &entry, nullptr, &error.s ),
               SUCCESS );
    ASSERT_EQ( error.str(), "" );
    vm_thread_context_base_t *shot = new vm_thread_context_base_t;
    vm_thread_context_base_tCreate( shot );
    vm_thread_context_base_tInitScalar( shot );
    ASSERT_EQ( vm_thread_context_base_tStartScalar( shot, entry, ACTION_ON_RETURN_REMOVE_SCRIPT ), SUCCESS );
    host.threads.push_back( shot );
    // After one run the one-shot is parked in its wait.
    host.Run( shot );
    ASSERT_GE( shot->state, THREAD_WAITING_FIRST );

    // Ending the thread removes its script on the way: the outer removal
    // finds it gone and is done.
    Text name( "_interactive" );
    // The guard is asked for the outer removal and aborts the thread. The thread's
    // remove-on-return then removes the script and asks the guard again, which makes two calls.
    // The outer removal then finds the script gone and finishes without error.
    ASSERT_EQ( ParserRemoveSymbolByName( &w.core, &w.local, &name.s, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( shot->state, THREAD_STOPPED );
    EXPECT_EQ( host.guard_calls, 2 );
    EXPECT_EQ( Code( &w.local ), code_before );
    EXPECT_EQ( w.Script( &w.local, "_interactive" ), nullptr );
}

struct UsesCodeCase {
    const char *fault;
    int32_t state;
    int32_t ip;
    std::vector<int32_t> trace;
    // Written into the thread's stack from slot 0. sp is then set to their count.
    std::vector<int32_t> stack;  // from slot 0
    // The frame base of the walk. The rows with frames use 3, the slot that holds the caller's
    // frame.
    int32_t bp;
    // The address space asked about: ADDR_OBJECT_SPACE, or 0 for the common space.
    int32_t space;
    // Whether the thread must count as using code in [10, 20).
    bool uses;
};

// Each row builds a thread by hand and asks whether it uses [10, 20). The ip at 20 is outside, so
// the end is exclusive. A stopped thread never counts. Return addresses on the frame chain and
// entries in the stack trace count. An address of the other space never counts.
TEST( ScriptEditTest, ThreadUsesCodeLooksAtIpFramesAndTrace ) {
    ToolchainUp();
    const int32_t O = ADDR_OBJECT_SPACE;
    const UsesCodeCase cases[] = {
        { "ip inside", THREAD_RUNNING, O | 12, { O | 5 }, { -1, -1 }, 0, O, true },
        { "ip of the other space", THREAD_RUNNING, 12, { 5 }, { -1, -1 }, 0, O, false },
        { "a waiting thread's ip", 4, O | 10, { O | 30 }, { -1, -1 }, 0, O, true },
        { "a stopped thread's ip counts no more", THREAD_STOPPED, O | 12, {}, { -1, -1 }, 0, O, false },
        { "ip at the end is outside", THREAD_RUNNING, O | 20, { O | 30 }, { -1, -1 }, 0, O, false },
        { "a return address inside", THREAD_RUNNING, O | 40, { O | 30, O | 35 }, { -1, -1, 7, O | 15, 0 }, 3, O,
          true },
        { "a script entry inside", THREAD_RUNNING, O | 40, { O | 10, O | 35 }, { -1, -1, 7, O | 45, 0 }, 3, O,
          true },
        { "common space asked", THREAD_RUNNING, 15, { 1 }, { -1, -1 }, 0, 0, true },
        { "a damaged frame chain ends the walk", THREAD_RUNNING, O | 40, { O | 30 }, { -1, -1, 7, O | 60, 4 }, 3, O,
          false },
    };
    for ( const UsesCodeCase &c : cases ) {
        vm_thread_context_base_t t;
        vm_thread_context_base_tCreate( &t );
        t.state = c.state;
        t.ip = c.ip;
        for ( int32_t e : c.trace ) {
            MArrayAppendInt32( &t.stack_trace, e );
        }
        for ( size_t i = 0; i < c.stack.size(); i++ ) {
            t.stack[ i ] = c.stack[ i ];
        }
        // sp is the number of slots filled, so the walk only reads the slots given by the row.
        t.sp = (int32_t)c.stack.size();
        t.bp = c.bp;
        EXPECT_EQ( VmThreadUsesCode( &t, c.space, 10, 20 ), c.uses ) << c.fault;
        vm_thread_context_base_tDestroy( &t );
    }
}

// --- Replacing a script ----------------------------------------------------------------

TEST( ScriptEditTest, ReplacingASpellPointsItsCallersAtTheNewCode ) {
    // Replaces a script in four steps. The old one is renamed to the deleted name, so the new one
    // can be compiled under the same name. The old code is removed by address. Then its callers
    // are pointed at the new start.
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script spell() { message text( \"old\" ); show message; }\n"
                          "script caller() { spell; spell; }\n" ),
               "" );
    Text spell( "spell" );
    Text deleted( PARSER_STATIC_DELETED_NAME );
    bool found = false;
    // found reports whether a script of that name existed. It is checked so the renaming cannot
    // pass silently.
    ASSERT_EQ( ParserRenameFunctionLowLevel( &w.local, &spell.s, &deleted.s, &found ), SUCCESS );
    ASSERT_TRUE( found );
    ASSERT_EQ( w.Compile( "script spell() { message text( \"new\" ); show message; }\n" ), "" );
    Text error;
    const int32_t old_start = w.Script( &w.local, PARSER_STATIC_DELETED_NAME )->resolving_value;
    ASSERT_EQ( ParserRemoveSymbol( &w.core, &w.local, old_start, &error.s ), SUCCESS );
    // Moves every resolved call of spell to the new script's start.
    ASSERT_EQ( ParserUpdateFunctionResolutions( &w.local, &spell.s, &found ), SUCCESS );
    ASSERT_TRUE( found );
    const int32_t new_start = w.Script( &w.local, "spell" )->resolving_value;
    for ( int32_t n = 0; n < 2; n++ ) {
        const symbol_t *call = Entry( &w.local, "spell", SYMBOL_TYPE_FUNCTION, SYMBOL_ENTRY_SUPERTYPE_RESOLVED, n );
        ASSERT_NE( call, nullptr );
        // Both calls in caller now hold the new start with the object-space flag.
        EXPECT_EQ( Code( &w.local )[ (size_t)call->ip_to_fill ], ADDR_OBJECT_SPACE | new_start );
    }
    // Each of the two calls shows "new", which joins to "newnew".
    EXPECT_EQ( RunThread( w, ADDR_OBJECT_SPACE | w.Script( &w.local, "caller" )->resolving_value,
                          ACTION_ON_RETURN_REMOVE_SCRIPT ),
               "newnew" );
}

// With a found flag, a missing script gives found false and SUCCESS. With nullptr instead, both
// calls die on an assertion whose text contains "found_function_symbol".
TEST( ScriptEditTest, RenamingOrPointingAMissingScriptIsRefusedOrFatal ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script a() { }\n" ), "" );
    Text missing( "missing" );
    Text other( "other" );
    bool found = true;
    ASSERT_EQ( ParserRenameFunctionLowLevel( &w.local, &missing.s, &other.s, &found ), SUCCESS );
    EXPECT_FALSE( found );
    found = true;
    ASSERT_EQ( ParserUpdateFunctionResolutions( &w.local, &missing.s, &found ), SUCCESS );
    EXPECT_FALSE( found );
    EXPECT_DEATH( ParserRenameFunctionLowLevel( &w.local, &missing.s, &other.s, nullptr ), "found_function_symbol" );
    EXPECT_DEATH( ParserUpdateFunctionResolutions( &w.local, &missing.s, nullptr ), "found_function_symbol" );
}

// --- Renaming --------------------------------------------------------------------------

const char *const rename_library = "script shared( n : number ) { increase number( n ); }\n";
// total is a global that helper and main use. main has the local x, the label again with a jump
// back to it, and a call of shared from the core parser. second has its own local x of text type,
// so renaming main's x must leave second's x alone.
const char *const rename_text = "global total : number = 0;\n"
                                "script helper( amount : number ) { add number( total, amount ); }\n"
                                "script main() {\n"
                                "    x : number = 1;\n"
                                "  again >\n"
                                "    helper( x );\n"
                                "    add number( total, x );\n"
                                "    increase number( x );\n"
                                "    is less than number( x, 3 );\n"
                                "    if true go to label( again );\n"
                                "    shared( x );\n"
                                "}\n"
                                "script second() { x : text = \"s\"; helper( 2 ); }\n";

struct RenameCase {
    const char *fault;
    // The scope of the rename. nullptr names no script, for global variables and scripts.
    const char *script;  // nullptr: none
    const char *old_name;
    const char *new_name;
    // One of the RENAME_KIND values, which decides whether a label, a variable or a script is
    // renamed.
    int32_t kind;
    // Expected value of the done flag.
    bool done;
    const char *listed;       // the script whose listing must now show...
    const char *shown;        // ...this text
};

// Each row renames in a fresh world and checks three things. The code words stay the same. The
// listing shows the new name. The listing still compiles.
TEST( ScriptEditTest, RenameSymbolRenamesDefinitionsAndReferences ) {
    const RenameCase cases[] = {
        { "a label and its jump", "main", "again", "Loop Top", RENAME_KIND_LABEL, true, "main",
          "  loop top >\n" },
        { "a local variable and its uses", "main", "x", "counter", RENAME_KIND_VARIABLE, true, "main",
          "    is less than number( counter, 3 );\n" },
        { "a global variable and its uses in every script", nullptr, "total", "sum", RENAME_KIND_VARIABLE, true,
          "helper", "    add number( sum, amount );\n" },
        { "a parameter", "helper", "amount", "how much", RENAME_KIND_VARIABLE, true, "helper",
          "script helper( how much : number )\n{\n" },
        { "a script and its calls", nullptr, "helper", "assist", RENAME_KIND_SCRIPT, true, "second",
          "    assist( 2 );\n" },
        { "the same name is done at once", "main", "x", "X", RENAME_KIND_VARIABLE, true, "main",
          "    x : number = 1;\n" },
    };
    for ( const RenameCase &c : cases ) {
        ScriptWorld w;
        // Compiled with false, into the core parser. The later lookups of shared use w.core, so
        // shared lives there.
        ASSERT_EQ( w.Compile( rename_library, false ), "" );
        ASSERT_EQ( w.Compile( rename_text ), "" ) << c.fault;
        const std::vector<int32_t> code_before = Code( &w.local );
        Text script( c.script != nullptr ? c.script : "" );
        Text old_name( c.old_name );
        Text new_name( c.new_name );
        // Starts opposite to the expected result, so an unwritten flag fails the check.
        bool done = !c.done;
        ASSERT_EQ( ParserRenameSymbol( &w.core, &w.local, c.script != nullptr ? &script.s : nullptr, &old_name.s,
                                       &new_name.s, c.kind, &done ),
                   SUCCESS )
            << c.fault;
        EXPECT_EQ( done, c.done ) << c.fault;
        // A rename touches only names, never a code word.
        EXPECT_EQ( Code( &w.local ), code_before ) << c.fault << ": code words do not change";
        const std::string listing = w.ListText( c.listed );
        EXPECT_NE( listing.find( c.shown ), std::string::npos ) << c.fault << "\n" << listing;
        // For a case-only change such as x to X, the cleaned new name equals the old one, so the
        // old name is still expected to appear.
        if ( strcasecmp( c.old_name, c.new_name ) != 0 ) {
            // The old name must no longer appear as a lone argument, written "( name )".
            EXPECT_EQ( listing.find( std::string( "( " ) + c.old_name + " )" ), std::string::npos )
                << c.fault << ": an old name is still used\n"
                << listing;
        }
        ExpectListingRecompiles( w, rename_library, c.fault );
    }
}

// After a script is renamed, its parameter's scope field must carry the new script name.
TEST( ScriptEditTest, RenamedScriptsEntriesCarryItsNewName ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( rename_library, false ), "" );
    ASSERT_EQ( w.Compile( rename_text ), "" );
    Text old_name( "helper" );
    Text new_name( "assist" );
    bool done = false;
    ASSERT_EQ( ParserRenameSymbol( &w.core, &w.local, nullptr, &old_name.s, &new_name.s, RENAME_KIND_SCRIPT, &done ),
               SUCCESS );
    ASSERT_TRUE( done );
    const symbol_t *parameter = Entry( &w.local, "amount", SYMBOL_TYPE_VARIABLE, SYMBOL_ENTRY_SUPERTYPE_DEFINITION );
    ASSERT_NE( parameter, nullptr );
    EXPECT_EQ( Str( &parameter->scope ), "assist" );
}

// Each refused rename must leave done false and the stored image of the parser unchanged.
TEST( ScriptEditTest, RenameSymbolRefusalsChangeNothing ) {
    const RenameCase cases[] = {
        { "a name of digits only", "main", "x", "12", RENAME_KIND_VARIABLE, false, nullptr, nullptr },
        { "a name used by a global script", "main", "x", "helper", RENAME_KIND_VARIABLE, false, nullptr, nullptr },
        { "a name used in the scope", "main", "again", "x", RENAME_KIND_LABEL, false, nullptr, nullptr },
        { "a global of the core parser", "main", "x", "shared", RENAME_KIND_VARIABLE, false, nullptr, nullptr },
        { "the end label cannot be renamed", "main", "end", "finish", RENAME_KIND_LABEL, false, nullptr, nullptr },
        { "a missing script", "nowhere", "x", "y", RENAME_KIND_VARIABLE, false, nullptr, nullptr },
        { "a global seen from a script is no local of it", "main", "total", "sum", RENAME_KIND_VARIABLE, false, nullptr,
          nullptr },
        { "a script may not take the name of a local elsewhere", nullptr, "helper", "x", RENAME_KIND_SCRIPT, false,
          nullptr, nullptr },
        { "a label that does not exist", "main", "nowhere", "there", RENAME_KIND_LABEL, false, nullptr, nullptr },
        { "an instruction's name", "main", "x", "nop", RENAME_KIND_VARIABLE, false, nullptr, nullptr },
    };
    for ( const RenameCase &c : cases ) {
        ScriptWorld w;
        ASSERT_EQ( w.Compile( rename_library, false ), "" );
        ASSERT_EQ( w.Compile( rename_text ), "" ) << c.fault;
        const std::vector<uint8_t> before = Stored( &w.local );
        Text script( c.script != nullptr ? c.script : "" );
        Text old_name( c.old_name );
        Text new_name( c.new_name );
        // Starts true, so a refusal that never writes the flag fails the check.
        bool done = true;
        ASSERT_EQ( ParserRenameSymbol( &w.core, &w.local, c.script != nullptr ? &script.s : nullptr, &old_name.s,
                                       &new_name.s, c.kind, &done ),
                   SUCCESS )
            << c.fault;
        EXPECT_FALSE( done ) << c.fault;
        EXPECT_EQ( Stored( &w.local ), before ) << c.fault << ": a refused rename changed the parser";
    }
}

// Removing a label with true sends its jumps to the script's end. The jump operand becomes
// relative. If main ends at 120 and the jump operand sits at 100, the operand becomes 20.
TEST( ScriptEditTest, RemovedLabelsJumpToTheScriptsEnd ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( rename_library, false ), "" );
    ASSERT_EQ( w.Compile( rename_text ), "" );
    const symbol_t *main = w.Script( &w.local, "main" );
    // The address right after main's last word, the target of the end label.
    const int32_t last_word = main->resolving_value + main->size;
    // The word of the jump to again that holds its relative offset.
    const int32_t jump = Entry( &w.local, "again", SYMBOL_TYPE_LABEL, SYMBOL_ENTRY_SUPERTYPE_RESOLVED )->ip_to_fill;
    Text again( "again" );
    Text end( PARSER_STATIC_END_LABEL_NAME );
    bool found = false;
    // Removes again and moves its jumps to the end label. found tells whether the label existed.
    ASSERT_EQ( ParserEditLabel( &w.local, main, &again.s, &end.s, true, &found ), SUCCESS );
    EXPECT_TRUE( found );
    EXPECT_EQ( Code( &w.local )[ (size_t)jump ], last_word - jump );
    EXPECT_EQ( Entry( &w.local, "again", SYMBOL_TYPE_LABEL, SYMBOL_ENTRY_SUPERTYPE_DEFINITION ), nullptr );
    const std::string listing = w.ListText( "main" );
    EXPECT_EQ( listing.find( "again" ), std::string::npos ) << listing;
    EXPECT_NE( listing.find( "    if true go to label( end );\n" ), std::string::npos ) << listing;
    // The listing, now jumping to end, must compile to the same words.
    ExpectListingRecompiles( w, rename_library, "the jump to end must compile to the same word" );

    const std::vector<uint8_t> before = Stored( &w.local );
    found = true;
    // A second removal of the same label finds nothing and stores nothing.
    ASSERT_EQ( ParserEditLabel( &w.local, w.Script( &w.local, "main" ), &again.s, &end.s, true, &found ), SUCCESS );
    EXPECT_FALSE( found ) << "the label is gone";
    EXPECT_EQ( Stored( &w.local ), before );
}

// --- Generated lines ---------------------------------------------------------------------

struct TokensCase {
    const char *fault;
    const char *line;
    // Index of the first token to read back. The indentation is only written when reading starts
    // at token 0.
    int32_t first;
    const char *expected;
};

// Tokenizes one typed line and reads its tokens back into source text. Names come back in lower
// case with single spaces, and fractionals come back with six decimals, as the rows show.
TEST( ScriptEditTest, TokensReadBackAsALine ) {
    ScriptWorld w;
    const TokensCase cases[] = {
        { "a call with a negative literal", "Set Number(x,-5);", 0, "    set number( x, -5 );\n" },
        { "a text with escapes", "append text( t, \"a\\\"b\\\\\" );", 0, "    append text( t, \"a\\\"b\\\\\" );\n" },
        { "a fractional", "add fractional( f, 1.5 );", 0, "    add fractional( f, 1.500000 );\n" },
        { "without parameters", "message new line;", 0, "    message new line;\n" },
        { "a later first token has no indentation", "add number( x, 2 );", 2, "x, 2 );\n" },
        { "a declaration reads back too", "f : float = -2.5;", 0, "    f : float = -2.500000;\n" },
        { "a label", "top >", 0, "    top >\n" },
    };
    for ( const TokensCase &c : cases ) {
        MArray tokens;
        TokenArrayCreate( &tokens );
        Text line( c.line );
        Text error;
        // The line is tokenized against the scratch parser, so undeclared names like x and t are
        // accepted here.
        ASSERT_EQ( ParseAndAnalyzeOneLine( &w.core, &w.scratch, &tokens, &line.s, &error.s ), SUCCESS ) << c.fault;
        ASSERT_EQ( error.str(), "" ) << c.fault;
        Text out( "" );
        // Reads from the row's first token through the last one, at nb_elements - 1.
        ASSERT_EQ( AppendTokensToString( &w.scratch, &out.s, &tokens, c.first, tokens.nb_elements - 1 ), SUCCESS )
            << c.fault;
        EXPECT_EQ( out.str(), c.expected ) << c.fault;
        MArrayDestroy( &tokens );
    }
}

// Two types of the local parser's own: an integer range and a flag set.
void AddOwnTypes( parser_t *p ) {
    // Appends two own types: a range with ids 8000 and 8001, then a flag set. The next test asks
    // for their defaults by these ids.
    MArrayAppendEmpty( &p->own_vm_types );
    VmType *level = (VmType *)MArrayGetLast( &p->own_vm_types );
    VmTypeCreate( level );
    level->type_id = 8000;
    // A range from 1 to 10 with default 3, which the next test expects as "3".
    ASSERT_EQ( VmTypeSetRangeInteger( level, "level", "Level", 1, 10, 3 ), SUCCESS );
    MArrayAppendEmpty( &p->own_vm_types );
    VmType *marks = (VmType *)MArrayGetLast( &p->own_vm_types );
    VmTypeCreate( marks );
    marks->type_id = 8001;
    // A flag set whose default pseudo-literal is "unmarked", with one more pseudo-literal, "red",
    // appended.
    ASSERT_EQ( VmTypeSetFlags( marks, "marks", "Marks", "unmarked", "Unmarked" ), SUCCESS );
    ASSERT_EQ( VmTypeFlagsAppendPseudoLiteral( marks, "red", "Red" ), SUCCESS );
}

// Each default is appended after "<", so the check also proves the call appends rather than
// overwrites.
TEST( ScriptEditTest, DefaultValuesOfEveryType ) {
    ScriptWorld w;
    AddOwnTypes( &w.local );
    const struct {
        int32_t type;
        const char *expected;
    } cases[] = {
        { VARIABLE_TYPE_NUMBER, "0" },           { VARIABLE_TYPE_FLOAT, "0.0" },
        { VARIABLE_TYPE_TEXT, "\"\"" },          { VARIABLE_TYPE_LABEL, "end" },
        { VARIABLE_TYPE_BOOLEAN, "no" },         { VARIABLE_TYPE_ERROR_CONTROL, "never" },
        { VARIABLE_TYPE_WAIT_DURATION, "1.0" },  { 8000, "3" },
        { 8001, "unmarked" },
    };
    for ( const auto &c : cases ) {
        Text out( "<" );
        ASSERT_EQ( VariableTypeAppendDefaultValueString( &w.core, &w.local, c.type, &out.s ), SUCCESS ) << c.type;
        EXPECT_EQ( out.str(), std::string( "<" ) + c.expected ) << "type " << c.type << " appends its default";
    }
    Text out;
    // VARIABLE_TYPE_CUSTOM has no default and dies on the custom-type assertion.
    EXPECT_DEATH( VariableTypeAppendDefaultValueString( &w.core, &w.local, VARIABLE_TYPE_CUSTOM, &out.s ),
                  "VariableTypeIsCustom\\( parameter_type \\)" );
}

struct CallCase {
    const char *fault;
    // Name of the script to call. nullptr selects the instruction number instead.
    const char *script;  // nullptr: the instruction
    int32_t instruction;
    bool generated;
    const char *expected;
};

// Generates one call line per row, with default arguments, and then compiles all the generated
// lines together. A refused row generates no text and leaves generated false.
TEST( ScriptEditTest, GeneratedCallsUseDefaultArguments ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( rename_library, false ), "" );
    ASSERT_EQ( w.Compile( "script quiet() { }\nscript loud( a : number, b : text, c : boolean ) { }\n" ), "" );
    const CallCase cases[] = {
        { "a script without parameters", "quiet", -1, true, "    quiet;\n" },
        { "a script with parameters", "loud", -1, true, "    loud( 0, \"\", no );\n" },
        { "a script of the core parser", "shared", -1, true, "    shared( 0 );\n" },
        { "an instruction with a text and a number", nullptr, 52, true, "    append number( \"\", 0 );\n" },
        { "an instruction without parameters", nullptr, 60, true, "    message new line;\n" },
        { "a label parameter", nullptr, 18, true, "    go to label( end );\n" },
        { "a wait duration", nullptr, 13, true, "    wait( 1.0 );\n" },
        { "an error control", nullptr, 23, true, "    allow_errors( never );\n" },
        { "a missing script", "nowhere", -1, false, "" },
        { "an opcode outside the set", nullptr, 90, false, "" },
        { "a parameter that takes only variables", nullptr, 11, false, "" },
    };
    // Collects every generated line. Refused rows add an empty string.
    std::string body;
    for ( const CallCase &c : cases ) {
        Text out;
        Text script( c.script != nullptr ? c.script : "" );
        bool generated = !c.generated;
        ASSERT_EQ( ParserGenerateCall( &w.core, &w.local, &out.s, c.script != nullptr ? &script.s : nullptr,
                                       c.instruction, &generated ),
                   SUCCESS )
            << c.fault;
        EXPECT_EQ( generated, c.generated ) << c.fault;
        EXPECT_EQ( out.str(), c.expected ) << c.fault;
        body += out.str();
    }
    // What is generated is Sigilcode that compiles.
    ASSERT_EQ( w.Compile( "script generated() {\n" + body + "}\n" ), "" ) << body;
    Text out;
    Text missing( "nowhere" );
    // With a nullptr flag, a missing script dies on an assertion whose text contains "script !=
    // NULL".
    EXPECT_DEATH( ParserGenerateCall( &w.core, &w.local, &out.s, &missing.s, -1, nullptr ), "script != NULL" );
}

// Suggestions count up from 1 and return the first name that is free. label1 and label2 are taken
// in s and label3 is a global of the core parser, so the label suggestion is label4. A script may
// not take spell1, which is a local, so the script suggestion is spell2.
TEST( ScriptEditTest, SuggestedNamesAreFree ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "global label3 : number = 0;\n", false ), "" );
    ASSERT_EQ( w.Compile( "script s() { label1 > label2 > i1 : number = 0; spell1 : text = \"\"; }\n" ), "" );
    const struct {
        const char *fault;
        int32_t kind;
        const char *script;
        bool found;
        const char *expected;
    } cases[] = {
        { "label3 is a global of the core parser", SUGGEST_KIND_LABEL, "s", true, "label4" },
        { "i1 is taken in the script", SUGGEST_KIND_NUMBER_VARIABLE, "s", true, "i2" },
        { "a text variable", SUGGEST_KIND_TEXT_VARIABLE, "s", true, "s1" },
        { "a fractional variable", SUGGEST_KIND_FLOAT_VARIABLE, "s", true, "f1" },
        { "a custom variable", SUGGEST_KIND_CUSTOM_VARIABLE, "s", true, "c1" },
        { "a parameter", SUGGEST_KIND_PARAMETER, "s", true, "p1" },
        { "a script may not take the name of a local", SUGGEST_KIND_SCRIPT, nullptr, true, "spell2" },
        { "a missing script", SUGGEST_KIND_LABEL, "nowhere", false, "" },
    };
    for ( const auto &c : cases ) {
        Text out( "" );
        Text script( c.script != nullptr ? c.script : "" );
        // Starts opposite to the expected result, so an unwritten flag fails the check.
        bool found = !c.found;
        ASSERT_EQ( ParserSuggestName( &w.core, &w.local, &out.s, c.kind, c.script != nullptr ? &script.s : nullptr,
                                      &found ),
                   SUCCESS )
            << c.fault;
        EXPECT_EQ( found, c.found ) << c.fault;
        EXPECT_EQ( out.str(), c.expected ) << c.fault;
    }
}

// Fills every label candidate from 1 to SUGGEST_CANDIDATE_QTY, so the suggestion finds nothing and
// leaves the output empty.
TEST( ScriptEditTest, NoSuggestionWhenAllHundredAreTaken ) {
    ScriptWorld w;
    std::string full = "script full() {";
    for ( int i = 1; i <= SUGGEST_CANDIDATE_QTY; i++ ) {
        full += " label" + std::to_string( i ) + " >";
    }
    ASSERT_EQ( w.Compile( full + " }\n" ), "" );
    Text out;
    Text script( "full" );
    bool found = true;
    ASSERT_EQ( ParserSuggestName( &w.core, &w.local, &out.s, SUGGEST_KIND_LABEL, &script.s, &found ), SUCCESS );
    EXPECT_FALSE( found );
    EXPECT_EQ( out.str(), "" );
}

// label1 and label2 are taken, so the first free candidate is label3.
TEST( ScriptEditTest, SuggestedLabelAfterTwoLabels ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script s() { label1 > label2 > nop; }\n" ), "" );
    Text out;
    Text script( "s" );
    bool found = false;
    ASSERT_EQ( ParserSuggestName( &w.core, &w.local, &out.s, SUGGEST_KIND_LABEL, &script.s, &found ), SUCCESS );
    EXPECT_TRUE( found );
    EXPECT_EQ( out.str(), "label3" );
}

// Each letter appends one line with a free name after "A". An unknown letter leaves the text as it
// was and found false. The generated lines are compiled together afterwards.
TEST( ScriptEditTest, ExtrasAreNewLinesWithFreeNames ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script s() { label1 > nop; }\n" ), "" );
    const struct {
        char extra;
        bool found;
        const char *expected;
    } cases[] = {
        { 'l', true, "A  label2 >\n" },
        { 'i', true, "A    i1 : number = 0;\n" },
        { 's', true, "A    s1 : text = \"\";\n" },
        { 'f', true, "A    f1 : float = 0.0;\n" },
        { 'x', false, "A" },
    };
    std::string body;
    for ( const auto &c : cases ) {
        Text out( "A" );
        Text script( "s" );
        bool found = !c.found;
        ASSERT_EQ( ParserGenerateExtra( &w.core, &w.local, &out.s, c.extra, &script.s, &found ), SUCCESS );
        EXPECT_EQ( found, c.found ) << c.extra;
        EXPECT_EQ( out.str(), c.expected ) << c.extra;
        // Drops the leading "A", so only the generated lines go into the body.
        body += out.str().substr( 1 );
    }
    // A trailing nop gives the labels an instruction to stand before.
    ASSERT_EQ( w.Compile( "script extras() {\n" + body + " nop;\n}\n" ), "" ) << body;
}

struct DeclarationCase {
    const char *fault;
    const char *variable;
    // The typed initial value. nullptr passes no value, as for pseudo-literals chosen by index.
    const char *value;  // nullptr: none
    // Pseudo-literal index for custom types such as boolean and error control. -1 passes no index.
    int32_t index;
    const char *expected;  // nullptr: refused
};

// Each row rebuilds one local of v with a new initial value. Refused rows give an empty line and
// done false. The accepted lines must compile together afterwards.
TEST( ScriptEditTest, DeclarationsWithANewInitialValue ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "global g : number = 1;\n"
                          "script v() { n : number = 0; f : float = 0.0; t : text = \"\"; b : boolean = no;\n"
                          "  e : error control = never; d : wait duration = 1.0; }\n" ),
               "" );
    const DeclarationCase cases[] = {
        { "a negative number", "n", "-12", -1, "    n : number = -12;\n" },
        { "a fractional", "f", "1.5", -1, "    f : float = 1.5;\n" },
        { "a text with quotes", "t", "say \"hi\" \\o/", -1, "    t : text = \"say \\\"hi\\\" \\\\o/\";\n" },
        { "a boolean by its pseudo-literal", "b", nullptr, 1, "    b : boolean = yes;\n" },
        { "an error control", "e", nullptr, 2, "    e : error control = always;\n" },
        { "a range local is a fractional", "d", "2.5", -1, "    d : float = 2.5;\n" },
        { "a number without a value", "n", nullptr, -1, nullptr },
        { "a value for a custom type", "b", "yes", 1, nullptr },
        { "a pseudo-literal out of range", "b", nullptr, 2, nullptr },
        { "a negative pseudo-literal index", "b", nullptr, -1, nullptr },
        { "more than a number", "n", "1; abort", -1, nullptr },
        { "an empty number", "n", "", -1, nullptr },
        { "a global is no local of the script", "g", "3", -1, nullptr },
        { "a missing variable", "nowhere", "3", -1, nullptr },
    };
    std::string body;
    for ( const DeclarationCase &c : cases ) {
        Text out( "" );
        Text script( "v" );
        Text variable( c.variable );
        Text value( c.value != nullptr ? c.value : "" );
        // Starts opposite to the expected result, so an unwritten flag fails the check.
        bool done = c.expected == nullptr;
        ASSERT_EQ( ParserGenerateVariableDeclaration( &w.core, &w.local, &out.s, &script.s, &variable.s,
                                                      c.value != nullptr ? &value.s : nullptr, c.index, &done ),
                   SUCCESS )
            << c.fault;
        EXPECT_EQ( done, c.expected != nullptr ) << c.fault;
        EXPECT_EQ( out.str(), c.expected != nullptr ? c.expected : "" ) << c.fault;
        body += out.str();
    }
    ASSERT_EQ( w.Compile( "script declared() {\n" + body + "}\n" ), "" ) << body;

    Text out;
    Text missing( "nowhere" );
    Text n( "n" );
    Text value( "1" );
    bool done = true;
    // A missing script gives done false and SUCCESS.
    ASSERT_EQ( ParserGenerateVariableDeclaration( &w.core, &w.local, &out.s, &missing.s, &n.s, &value.s, -1, &done ),
               SUCCESS );
    EXPECT_FALSE( done ) << "a missing script";
}

// Returns the first name in list order that is a defined script. "nowhere" is unknown and "a" is a
// global variable, so "c" at index 2 is found before "b" at index 3. A list with no script gives
// false.
TEST( ScriptEditTest, FirstDefinedFunctionOfAList ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "global a : number = 0;\nscript b() { }\nscript c() { }\n" ), "" );
    Lines names;
    Text scratch;
    for ( const char *n : { "nowhere", "a", "c", "b" } ) {
        MArrayStringAppendChars( &names.a, n, &scratch.s );
    }
    int32_t index = -1;
    EXPECT_TRUE( ParserFindFirstDefinedFunction( &w.local, &names.a, &index ) );
    EXPECT_EQ( index, 2 ) << "a global variable is no script";
    Lines none;
    MArrayStringAppendChars( &none.a, "a", &scratch.s );
    EXPECT_FALSE( ParserFindFirstDefinedFunction( &w.local, &none.a, &index ) );
}

// --- Learned scripts ---------------------------------------------------------------------

TEST( ScriptEditTest, MergePrelinkedRelocatesCallsOfCopiesAndKeepsCommonCalls ) {
    // Copies scripts a and b out of a separately compiled scroll into the local parser. b is
    // called by a, and unused is left out. Calls between the copies are relocated into the object
    // space, while the call of shared in the common space keeps its address.
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script shared( n : number ) { increase number( n ); }\n", false ), "" );
    // The scroll: its own parser, linked with the same common parser.
    parser_t scroll;
    parser_tCreate( &scroll );
    // The scroll parser shares the world's set, so it links against the same core parser.
    ParserConfigure( &scroll, nullptr, &w.set, 0 );
    const char *scroll_text = "script unused() { nop; nop; nop; }\n"
                              "script b( n : number ) { add number( n, 10 ); }\n"
                              "script a() { k : number = 1; b( k ); shared( k ); message number( k ); show message; }\n";
    Text error;
    int32_t entry = 0;
    ASSERT_EQ( ParserAppend( &w.core, &scroll, &w.scratch, scroll_text, (int32_t)strlen( scroll_text ), "scroll", 0,
                             &entry, nullptr, &error.s ),
               SUCCESS );
    ASSERT_EQ( error.str(), "" );
    // Start of shared in the core parser. The copied call must keep exactly this value, without
    // the object-space flag.
    const int32_t shared_start = w.Script( &w.core, "shared" )->resolving_value;

    // existing makes the local parser non-empty, so the copies land at new addresses.
    ASSERT_EQ( w.Compile( "script existing() { nop; }\n" ), "" );
    Lines names;
    Text scratch;
    MArrayStringAppendChars( &names.a, "a", &scratch.s );
    MArrayStringAppendChars( &names.a, "b", &scratch.s );
    ParserSetRestorePoint( &w.local );
    // Merges only the named scripts, a and b. Link then fills their calls.
    ASSERT_EQ( ParserMergePrelinked( &w.local, &scroll, &names.a ), SUCCESS );
    ASSERT_EQ( Link( &w.core, &w.local, "__learn", &error.s ), SUCCESS );
    ASSERT_EQ( error.str(), "" );
    // The scroll is destroyed before the run, which proves the copies no longer depend on it.
    parser_tDestroy( &scroll );

    const int32_t a = w.Script( &w.local, "a" )->resolving_value;
    const int32_t b = w.Script( &w.local, "b" )->resolving_value;
    const symbol_t *call_b = Entry( &w.local, "b", SYMBOL_TYPE_FUNCTION, SYMBOL_ENTRY_SUPERTYPE_RESOLVED );
    const symbol_t *call_shared = Entry( &w.local, "shared", SYMBOL_TYPE_FUNCTION, SYMBOL_ENTRY_SUPERTYPE_RESOLVED );
    ASSERT_NE( call_b, nullptr );
    ASSERT_NE( call_shared, nullptr );
    EXPECT_EQ( Code( &w.local )[ (size_t)call_b->ip_to_fill ], ADDR_OBJECT_SPACE | b )
        << "a call between copies lands on the copy, in the object space";
    EXPECT_EQ( Code( &w.local )[ (size_t)call_shared->ip_to_fill ], shared_start )
        << "a call of the common space keeps its target";
    // unused was not named, so it was not copied.
    EXPECT_EQ( w.Script( &w.local, "unused" ), nullptr );
    // k starts at 1. b adds 10 and shared adds 1, so 12 is shown, which proves both calls reached
    // their targets.
    EXPECT_EQ( RunThread( w, ADDR_OBJECT_SPACE | a, ACTION_ON_RETURN_CLEAR_EVENT ), "12" );
}

}  // namespace
