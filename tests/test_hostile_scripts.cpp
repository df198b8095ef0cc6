// Spells are hostile input. Generated spells (tests/hostile_spell.h) drawn
// from the whole sentient instruction set, with hostile operands, run on a
// player's body in ten threads at once, step after step: nothing may crash or
// assert, no run may pass its budget, every entity handle must be counted
// exactly by its holders, and what the spells allocated must be given back
// once their threads and scripts are gone. Also the limits a spell meets:
// texts stop at 65,536 bytes, a player's console takes 256 lines between two
// sends, a menu stops at the largest message (3,000,000 bytes) and at the
// depth the client reads (256 stacks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cs_menu_definition.h"
#include "cs_ms_edit.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_vm_base.h"
#include "cs_network.h"
#include "cs_vm_menu.h"
#include "hostile_spell.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_sim_hands.h"
#include "s_vm_sentient.h"
#include "test_scripting_support.h"
#include "test_support.h"

namespace {

// Seeds of the fixed runs; each gives ten spells.
const uint64_t kSeeds[] = { 1, 2, 3, 5, 8, 13, 21, 144 };
const int32_t kThreads = ENTITY_THREADS_MAX;
const int32_t kCallsPerSpell = 24;
const int32_t kStepsPerSeed = 12;
// Threads started as main procedures (they start again when they end).
const int32_t kRelaunched = 2;
// Runs of each seed: the pool's thread records keep the room their texts and
// lists grew to, and which record a thread gets changes from run to run, so
// the total settles only once every record has held its largest (seen with
// a record of every block left over: all were such room, none a leak).
const int32_t kRunsPerSeed = 10;

class HostileScripts : public ScriptingWorld {
  protected:
    // The server always writes its log; spells reach it ("msglog").
    void SetUp() override {
        ScriptingWorld::SetUp();
        if ( server.log == nullptr ) {
            own_log_ = tmpfile();
            ASSERT_NE( nullptr, own_log_ );
            server.log = own_log_;
        }
    }
    void TearDown() override {
        ScriptingWorld::TearDown();
        if ( own_log_ != nullptr ) {
            server.log = nullptr;
            fclose( own_log_ );
            own_log_ = nullptr;
        }
    }
    FILE *own_log_ = nullptr;

    // Compiles one script into the body's parser; its entry, or -1 with the
    // compiler's text.
    int32_t Compile( InteractiveSocket *socket, const std::string &text, std::string *error_text ) {
        parser_t scratch;
        parser_tInit( &scratch );
        parser_tCreate( &scratch );
        ParserConfigure( &scratch, nullptr, EntityScriptsInstructionSet(), 0 );
        MString error;
        MStringInit( &error );
        int32_t entry = -1;
        const int32_t result = ParserAppend( EntityScriptsCommonParser(), &Body( socket )->parser, &scratch,
                                             text.data(), (int32_t)text.size(), "hostile", 0, &entry, nullptr,
                                             &error );
        EXPECT_EQ( SUCCESS, result ) << ErrorText();
        *error_text = MStringText( &error );
        MStringDestroy( &error );
        parser_tDestroy( &scratch );
        return error_text->empty() ? entry : -1;
    }

    // Every handle record's count against the holders the entity and its
    // player's connection keep: equal, not merely covering.
    static std::string HandleCountsMatchHolders( const entity_t *entity, const InteractiveSocket *socket ) {
        std::map<int32_t, int32_t> held;
        for ( int32_t i = 0; i < MArraySize( &entity->menu_entity_handles ); i++ ) {
            held[ MARRAY_AT( &entity->menu_entity_handles, int32_t, i ) ]++;
        }
        for ( int32_t t = 0; t < MArraySize( &entity->thread_pointers ); t++ ) {
            const vm_thread_context_sentient_t *thread =
                MARRAY_AT( &entity->thread_pointers, const vm_thread_context_sentient_t *, t );
            for ( const MArray *selection : { &thread->selected_items, &thread->new_selection } ) {
                for ( int32_t i = 0; i < MArraySize( selection ); i++ ) {
                    const selected_item_t *item = &MARRAY_AT( selection, selected_item_t, i );
                    if ( item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY ||
                         item->selected_item_type == SELECTED_ITEM_TYPE_RELATIVE_POSITION ) {
                        held[ item->entity_handle ]++;
                    }
                }
            }
            if ( thread->event_param_entity_handle != -1 ) {
                held[ thread->event_param_entity_handle ]++;
            }
        }
        for ( int32_t a = 0; a < IS_HANDLE_ARRAYS; a++ ) {
            for ( int32_t i = 0; i < MArraySize( &socket->handle_ids[ a ] ); i++ ) {
                held[ MARRAY_AT( &socket->handle_ids[ a ], int32_t, i ) ]++;
            }
        }
        std::map<int32_t, int32_t> counted;
        for ( int32_t r = 0; r < MArraySize( &entity->links_ref_child ); r++ ) {
            const entity_handle_t *record = &MARRAY_AT( &entity->links_ref_child, entity_handle_t, r );
            counted[ record->handle_id ] = record->count;
        }
        if ( held == counted ) {
            return std::string();
        }
        std::string shown = "handle: records / holders:";
        for ( const auto &[ id, count ] : counted ) {
            shown += " " + std::to_string( id ) + ":" + std::to_string( count ) + "/" + std::to_string( held[ id ] );
        }
        for ( const auto &[ id, count ] : held ) {
            if ( counted.count( id ) == 0 ) {
                shown += " " + std::to_string( id ) + ":none/" + std::to_string( count );
            }
        }
        return shown;
    }

    // Tracked bytes in use, all threads.
    static int64_t BytesInUse() {
        int32_t allocations = 0, releases = 0;
        uint64_t allocated = 0, released = 0;
        AllocationTotals( &allocations, &releases, &allocated, &released );
        return (int64_t)( allocated - released );
    }

    // Starts the script's entry on the body and runs the body's threads for
    // so many ticks, or until none is left; what the console got. The most
    // bytes in use after a tick go to *peak.
    std::string RunTicks( InteractiveSocket *socket, int32_t entry, int32_t ticks, int64_t *peak = nullptr ) {
        const int32_t before = ConsoleLineCount( socket );
        EXPECT_EQ( SUCCESS, EntityStartThread( &socket->monster_neid, entry, ACTION_ON_RETURN_REMOVE_SCRIPT, -1, 0,
                                               nullptr, nullptr ) );
        for ( int32_t tick = 0; tick < ticks && Threads( socket ) > 0; tick++ ) {
            EXPECT_EQ( SUCCESS, EntityExecuteVmInstructions( socket, &socket->monster_neid, nullptr,
                                                             &server.simulation_thread, 1 ) )
                << ErrorText();
            if ( peak != nullptr ) {
                *peak = std::max( *peak, BytesInUse() );
            }
        }
        return ConsoleSince( socket, before );
    }

    static int64_t Outstanding() {
        int32_t allocations = 0, releases = 0;
        uint64_t allocated = 0, released = 0;
        AllocationTotals( &allocations, &releases, &allocated, &released );
        return (int64_t)allocations - releases;
    }

    // One seed: ten spells started on the body, run for some steps, checked
    // after each; then every thread aborted and every script removed. The
    // compile failures of the seed's spells (their texts) are returned.
    void RunSeed( InteractiveSocket *socket, uint64_t seed, int32_t *compiled, std::vector<std::string> *failures ) {
        HostileChooser choose( seed );
        const neid_t *body = &socket->monster_neid;
        std::vector<int32_t> relaunched_entries;
        for ( int32_t t = 0; t < kThreads; t++ ) {
            const std::string name = "hostile" + std::string( 1, (char)( 'a' + t ) );
            const std::string spell = HostileSpell( EntityScriptsInstructionSet(), choose, name, kCallsPerSpell );
            std::string error;
            const int32_t entry = Compile( socket, spell, &error );
            if ( entry < 0 ) {
                // The refused line with the compiler's text ("Line n : ...").
                int32_t line = 0;
                sscanf( error.c_str(), "Line %d", &line );
                size_t at = 0;
                for ( int32_t l = 1; l < line && at != std::string::npos; l++ ) {
                    at = spell.find( '\n', at );
                    at = at == std::string::npos ? at : at + 1;
                }
                const std::string text = at == std::string::npos ? "" : spell.substr( at, spell.find( '\n', at ) - at );
                failures->push_back( error + " [" + text.substr( 0, 120 ) + "]" );
                continue;
            }
            (*compiled)++;
            const int32_t mode = t < kRelaunched ? ACTION_ON_RETURN_RELAUNCH : ACTION_ON_RETURN_REMOVE_SCRIPT;
            if ( mode == ACTION_ON_RETURN_RELAUNCH ) {
                relaunched_entries.push_back( entry );
            }
            MString refused;
            MStringInit( &refused );
            ASSERT_EQ( SUCCESS, EntityStartThread( body, entry, mode, -1, 0, &refused, nullptr ) )
                << "seed " << seed << ": " << ErrorText() << "\n" << spell.substr( 0, 4000 );
            MStringDestroy( &refused );
        }
        for ( int32_t step = 0; step < kStepsPerSeed; step++ ) {
            ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( socket, body, nullptr, &server.simulation_thread, 1 ) )
                << "seed " << seed << " step " << step << ": " << ErrorText();
            const entity_t *entity = NeidToEcCore( body );
            for ( int32_t t = 0; t < MArraySize( &entity->thread_pointers ); t++ ) {
                const vm_thread_context_sentient_t *thread =
                    MARRAY_AT( &entity->thread_pointers, const vm_thread_context_sentient_t *, t );
                EXPECT_EQ( VM_DEFAULT_BUDGET, thread->base.budget ) << "seed " << seed << ": a spell moved its budget";
                EXPECT_LE( thread->base.executed, VM_DEFAULT_BUDGET ) << "seed " << seed << ": a run passed its budget";
            }
            EXPECT_LE( MArraySize( &entity->thread_pointers ), ENTITY_THREADS_MAX );
            EXPECT_TRUE( EntityHandlesCoverHolders( entity ) ) << "seed " << seed << " step " << step;
            EXPECT_EQ( "", HandleCountsMatchHolders( entity, socket ) ) << "seed " << seed << " step " << step;
            EXPECT_LE( ConsoleLineCount( socket ), IS_CONSOLE_LINES_PER_SEND );
            // The console goes out between passes.
            ConsoleClear( socket );
            InteractiveSocketConsoleSent( socket );
        }
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( body ) ) << ErrorText();
        EXPECT_EQ( 0, Threads( socket ) );
        for ( int32_t entry : relaunched_entries ) {
            MString problem;
            MStringInit( &problem );
            EXPECT_EQ( SUCCESS, ParserRemoveSymbol( EntityScriptsCommonParser(), &Body( socket )->parser,
                                                    ADDR_INDEX( entry ), &problem ) );
            MStringDestroy( &problem );
        }
        // The menu the spells were building for the player lives on the
        // connection until it is sent or cleared: cleared as a spell would.
        std::string error;
        const int32_t clean = Compile( socket, "script hostile clean() {\n    menu_clear_all;\n}\n", &error );
        ASSERT_GE( clean, 0 ) << error;
        ASSERT_EQ( SUCCESS, EntityStartThread( body, clean, ACTION_ON_RETURN_REMOVE_SCRIPT, -1, 0, nullptr, nullptr ) );
        ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( socket, body, nullptr, &server.simulation_thread, 1 ) );
        EXPECT_EQ( 0, Threads( socket ) );
        EXPECT_EQ( "", HandleCountsMatchHolders( NeidToEcCore( body ), socket ) ) << "seed " << seed << " ended";
        ConsoleClear( socket );
        MArrayEmpty( &socket->hud_messages );
        InteractiveSocketConsoleSent( socket );
    }
};

TEST_F( HostileScripts, FixedSeedsRunWithinTheirLimits ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    const neid_t *body = &socket->monster_neid;
    // The body's skills, given back to every new sentient part.
    MBitField skills;
    MBitFieldInit( &skills );
    ASSERT_EQ( SUCCESS, MBitFieldCreate( &skills ) );
    ASSERT_EQ( SUCCESS, MBitFieldCopy( &skills, &Body( socket )->skill_set ) );
    // The body's sentient part (its parser, threads and handles) is made for
    // each seed and removed after it: what the spells took must all come
    // back with it.
    auto make_sentient = [ & ]() {
        entity_t *entity = Body( socket );
        entity->flags |= ENTITY_FLAG_SENTIENT;
        ASSERT_EQ( SUCCESS, EntityModifyMakeSentientDirect( entity, 0 ) );
        ASSERT_EQ( SUCCESS, MBitFieldCopy( &entity->skill_set, &skills ) );
    };
    ASSERT_EQ( SUCCESS, EntityModifyMakeNonSentientDirect( body ) );
    int32_t compiled = 0;
    std::vector<std::string> failures;
    for ( uint64_t seed : kSeeds ) {
        // Each seed runs several times: the first runs grow what stays grown
        // (the console's room, the room the pool's thread records and the
        // shared library's tables keep for later use; it settles after a
        // few runs); the last must give back all it took.
        int64_t before = 0;
        for ( int32_t run = 0; run < kRunsPerSeed; run++ ) {
            before = Outstanding();
            ASSERT_NO_FATAL_FAILURE( make_sentient() );
            ASSERT_NO_FATAL_FAILURE( RunSeed( socket, seed, &compiled, &failures ) );
            ASSERT_EQ( SUCCESS, EntityModifyMakeNonSentientDirect( body ) ) << ErrorText();
        }
        EXPECT_EQ( before, Outstanding() ) << "seed " << seed << ": the spells' allocations were not all given back";
    }
    ASSERT_NO_FATAL_FAILURE( make_sentient() );
    MBitFieldDestroy( &skills );
    const int32_t total = (int32_t)( kRunsPerSeed * std::size( kSeeds ) * kThreads );
    std::string refusals;
    for ( const std::string &f : failures ) {
        refusals += f.substr( 0, 200 ) + "\n";
    }
    EXPECT_GE( compiled, total * 9 / 10 ) << "the generator writes spells the compiler refuses:\n" << refusals;
}

// The generator's sequence is fixed by its seed, and draws from the whole set.
TEST_F( HostileScripts, TheGeneratorIsRepeatableAndReachesTheHostsInstructions ) {
    HostileChooser a( 42 ), b( 42 ), c( 43 );
    const std::string first = HostileSpell( EntityScriptsInstructionSet(), a, "one", 40 );
    EXPECT_EQ( first, HostileSpell( EntityScriptsInstructionSet(), b, "one", 40 ) );
    EXPECT_NE( first, HostileSpell( EntityScriptsInstructionSet(), c, "one", 40 ) );
    // Over many spells every sentient instruction is called at least once.
    const InstructionSet *set = EntityScriptsInstructionSet();
    std::string all;
    HostileChooser many( 9 );
    for ( int32_t i = 0; i < 200; i++ ) {
        all += HostileSpell( set, many, "s", 40 );
    }
    int32_t missing = 0;
    std::string first_missing;
    for ( int32_t op = INSTRUCTION_SET_BASE_INSTRUCTION_QTY; op < InstructionSetInstructionCount( set ); op++ ) {
        const Callable *callable = InstructionSetGetDescription( set, op );
        const std::string name = hostile_detail::Text( &callable->name );
        if ( all.find( "    " + name + "(" ) == std::string::npos && all.find( "    " + name + ";" ) == std::string::npos ) {
            missing++;
            first_missing = name;
        }
    }
    EXPECT_EQ( 0, missing ) << "never called, e.g. '" << first_missing << "'";
    // The fuzzer's bytes drive the same generator; no bytes give a short spell.
    const uint8_t none[ 1 ] = { 0 };
    HostileChooser empty( none, 0 );
    EXPECT_NE( std::string::npos, HostileSpell( set, empty, "z", 40 ).find( "script z()" ) );
}

// A player's plays: fixed by the seed, written out and read back the same,
// each line on its target's selection, reaching the instructions of a
// player's connection, and range operands at their ends, their default and
// one step past either end.
TEST_F( HostileScripts, PlaysAreRepeatableReadBackAndReachRangeEdges ) {
    const InstructionSet *set = EntityScriptsInstructionSet();
    HostileChooser a( 7 ), b( 7 );
    const std::string first = HostilePlayFormat( HostileDrawPlay( set, a, 6 ) );
    EXPECT_EQ( first, HostilePlayFormat( HostileDrawPlay( set, b, 6 ) ) );
    std::string all;
    std::map<char, int32_t> targets;
    std::map<char, int32_t> places;
    HostileChooser many( 11 );
    for ( int32_t i = 0; i < 300; i++ ) {
        const HostilePlayText play = HostileDrawPlay( set, many, 6 );
        places[ play.place ]++;
        const std::string text = HostilePlayFormat( play );
        HostilePlayText read;
        ASSERT_TRUE( HostilePlayParse( (const uint8_t *)text.data(), text.size(), &read ) );
        ASSERT_EQ( text, HostilePlayFormat( read ) ) << "play " << i << " does not read back";
        for ( const HostileTurn &t : play.turns ) {
            targets[ t.target ]++;
            if ( t.target == 's' && t.line != "hostile spell" ) {
                EXPECT_NE( std::string::npos, t.line.find( "select self" ) ) << t.line;
            }
            all += t.line + "\n";
        }
    }
    for ( const char t : std::string( "scifon" ) ) {
        EXPECT_GT( targets[ t ], 0 ) << "no line on target '" << t << "'";
    }
    // Half the plays at the spawn, the rest where the world ends, at each
    // of its edges, its floor and its top.
    EXPECT_GT( places[ '0' ], 100 );
    for ( const char p : std::string( "ewsnft" ) ) {
        EXPECT_GT( places[ p ], 0 ) << "no play at place '" << p << "'";
    }
    for ( const char *name : { "possess", "push_path(", "pop_path(", "prepare_spell(", "shortcut_define(", "eat",
                               "anchor(", "manifest(", "universal menu", "take(" } ) {
        EXPECT_NE( std::string::npos, all.find( name ) ) << "never typed: " << name;
    }
    // Amount of energy runs 1 to 10000 (default 20), selection distance 0.1
    // to 64: both ends, one step past them, and the default are typed.
    for ( const char *value : { "= 10000;", "= 10001;", "= 20;", "= 0.100;", "= 64.000;",
                                "= 0.050;", "= 64.050;" } ) {
        EXPECT_NE( std::string::npos, all.find( value ) ) << "never typed: " << value;
    }
    // The text form: comments skipped, a line of another shape skipped, the
    // letters read, the source kept whole.
    const std::string written = "# c\n@q\n@f\nAcdk12: possess\nZq: x\nBn: select clear\n=\nscript s() {\n}\n";
    HostilePlayText read;
    ASSERT_TRUE( HostilePlayParse( (const uint8_t *)written.data(), written.size(), &read ) );
    EXPECT_EQ( 'f', read.place ) << "the floor, the unknown place skipped";
    ASSERT_EQ( 2u, read.turns.size() );
    EXPECT_EQ( 'A', read.turns[ 0 ].who );
    EXPECT_EQ( 'c', read.turns[ 0 ].target );
    EXPECT_TRUE( read.turns[ 0 ].target_dies );
    EXPECT_TRUE( read.turns[ 0 ].typist_dies );
    EXPECT_EQ( 12, read.turns[ 0 ].passes );
    EXPECT_EQ( "possess", read.turns[ 0 ].line );
    EXPECT_EQ( 'B', read.turns[ 1 ].who );
    EXPECT_EQ( 4, read.turns[ 1 ].passes );
    EXPECT_EQ( "script s() {\n}\n", read.source );
    const uint8_t bytes[] = { 1, 2, 3 };
    EXPECT_FALSE( HostilePlayParse( bytes, sizeof( bytes ), &read ) ) << "bytes drive the generator";
}

// --- Limits ----------------------------------------------------------------------------

TEST_F( HostileScripts, ADoublingTextStopsAtTheTextLimit ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    std::string error;
    const int32_t entry = Compile( socket,
                                   "script doubling() {\n"
                                   "    grown : text = \"x\";\n"
                                   "    again > append text( grown, grown );\n"
                                   "    go to label( again );\n"
                                   "}\n",
                                   &error );
    ASSERT_GE( entry, 0 ) << error;
    const int32_t before = ConsoleLineCount( socket );
    ASSERT_EQ( SUCCESS, EntityStartThread( &socket->monster_neid, entry, ACTION_ON_RETURN_REMOVE_SCRIPT, -1, 0,
                                           nullptr, nullptr ) );
    ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( socket, &socket->monster_neid, nullptr,
                                                     &server.simulation_thread, 1 ) );
    const std::string shown = ConsoleSince( socket, before );
    EXPECT_NE( std::string::npos, shown.find( "text is too long" ) ) << shown;
    EXPECT_EQ( 0, Threads( socket ) ) << "the thread did not stop";
}

TEST_F( HostileScripts, TheConsoleTakes256LinesBetweenSends ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    ConsoleClear( socket );
    InteractiveSocketConsoleSent( socket );
    std::string error;
    // 300 lines in one run, well inside the budget (600 instructions).
    std::string chatty = "script chatty() {\n    said : text = \"line\";\n";
    for ( int32_t i = 0; i < 300; i++ ) {
        chatty += "    message text( said );\n    show message;\n";
    }
    chatty += "}\n";
    const int32_t entry = Compile( socket, chatty, &error );
    ASSERT_GE( entry, 0 ) << error;
    ASSERT_EQ( SUCCESS, EntityStartThread( &socket->monster_neid, entry, ACTION_ON_RETURN_REMOVE_SCRIPT, -1, 0,
                                           nullptr, nullptr ) );
    ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( socket, &socket->monster_neid, nullptr,
                                                     &server.simulation_thread, 1 ) );
    EXPECT_EQ( IS_CONSOLE_LINES_PER_SEND, ConsoleLineCount( socket ) ) << "the 257th line was taken: " << ConsoleSince( socket, 0 ).substr( 0, 300 );
    EXPECT_EQ( 300 - IS_CONSOLE_LINES_PER_SEND, socket->console_lines_dropped );
    EXPECT_EQ( 0, Threads( socket ) ) << "a full console stopped the spell";
    // After a send the console takes lines again.
    ConsoleClear( socket );
    InteractiveSocketConsoleSent( socket );
    EXPECT_EQ( 0, socket->console_lines_dropped );
    ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, "after the send\n" ) );
    EXPECT_EQ( 1, ConsoleLineCount( socket ) );
}

// A menu that is never sent once grew the server without end: a line of a
// 64 KB text and a loop of labels of it grew the player's menu by 39 MB a
// tick, and "$" lines built into the same menu (47 MB each, piling up while
// the game is paused). Each now stops with the limit named once the menu
// would hold more than one message can carry, the menu is left empty (it
// could never be sent), and the memory stays under four such messages at its
// height however many lines come.
TEST_F( HostileScripts, AMenuNeverSentStopsAtTheLargestMessage ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    const std::string grow = "t : text = \"abcdefghijklmnop\"; d : number = 0; "
                             "grow > append text( t, t ); increase number( d ); is less than number( d, 12 ); "
                             "if true go to label( grow ); menu_stack( vertical, 600, 400 ); ";
    const std::string refusal = "a menu can hold at most 3000000 bytes, the most that can be sent";
    const struct Row {
        const char *fault;
        bool command;  // a "$" line, else a spell of the body
        std::string line;
        int32_t times;
        int32_t ticks;  // of a spell
    } rows[] = {
        // A 262 KB label a tick: the limit comes after a dozen.
        { "a spell that never sends grew its menu past what can be sent", false,
          grow + "again > menu_add_label( t, t, t, t ); yield; go to label( again );", 1, 40 },
        { "server command lines piled their menus up", true,
          grow + "again > menu_add_label( t, t, t, t ); go to label( again )", 3, 0 },
        // The smallest widget, 124 bytes as sent, weighs most in memory
        // beside what it sends: 100 a tick, the limit after some 24,000.
        { "a menu of the smallest widgets grew past what can be sent", false,
          "e : text = \"\"; n : number = 0; menu_stack( vertical, 600, 400 ); "
          "again > menu_add_label( e, e, e, e ); increase number( n ); is less than number( n, 100 ); "
          "if true go to label( again ); set number( n, 0 ); yield; go to label( again );",
          1, 400 },
    };
    for ( const Row &row : rows ) {
        MenuDefinitionEmpty( &socket->own_menu );
        const int64_t before = BytesInUse();
        int64_t peak = before;
        for ( int32_t time = 0; time < row.times; time++ ) {
            std::string shown;
            if ( row.command ) {
                shown = Run( socket, row.line.c_str() );
                peak = std::max( peak, BytesInUse() );
            } else {
                std::string error;
                const int32_t entry = Compile( socket, "script grows() {\n" + row.line + "\n}\n", &error );
                ASSERT_GE( entry, 0 ) << error;
                shown = RunTicks( socket, entry, row.ticks, &peak );
                EXPECT_EQ( 0, Threads( socket ) ) << row.fault << ": the spell still runs";
            }
            EXPECT_NE( std::string::npos, shown.find( "Error in 'menu_add_label': " + refusal ) )
                << row.fault << ", line " << time << ": " << shown.substr( 0, 300 );
        }
        printf( "%s: %lld bytes grown at the most, %lld after\n", row.fault, (long long)( peak - before ),
                (long long)( BytesInUse() - before ) );
        EXPECT_TRUE( MenuDefinitionIsEmpty( &socket->own_menu ) ) << row.fault << ": the refused menu was kept";
        EXPECT_LE( peak - before, 4ll * MAX_TRANSMISSION_SIZE ) << row.fault;
        EXPECT_LE( BytesInUse() - before, (int64_t)MAX_TRANSMISSION_SIZE ) << row.fault;
    }
    MenuDefinitionEmpty( &socket->own_menu );
}

// A menu deeper than the client reads (it refuses trees past 256 levels)
// was sent all the same: the player saw nothing, the spell said "sent", and
// the menu counted as open, so the right button opened nothing afterwards.
// The 257th stack is refused as it is built; 256 stacks reach the client
// readable.
TEST_F( HostileScripts, AMenuDeeperThanTheClientReadsIsRefusedAsItIsBuilt ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    const struct Row {
        const char *fault;
        int32_t stacks;
        bool sent;
    } rows[] = {
        { "the deepest menu the client reads was refused", 256, true },
        { "a menu the client cannot read was sent and marked open", 257, false },
        { "three hundred stacks deep was sent and marked open", 300, false },
    };
    for ( const Row &row : rows ) {
        MenuDefinitionEmpty( &socket->own_menu );
        socket->menu_open = 0;
        ServerQueueEmpty();
        // A stack a tick.
        const std::string text = "script deep() {\n    n : number = 0;\n"
                                 "  deeper > menu_stack( vertical, 10, 10 ); increase number( n ); yield;\n"
                                 "    is less than number( n, " +
                                 std::to_string( row.stacks ) +
                                 " ); if true go to label( deeper );\n"
                                 "    menu_add_label( \"x\", \"\", \"\", \"\" ); menu_send; say( \"sent\" );\n}\n";
        std::string error;
        const int32_t entry = Compile( socket, text, &error );
        ASSERT_GE( entry, 0 ) << error;
        const std::string shown = RunTicks( socket, entry, row.stacks + 4 );
        const MArray *message = WaitingMessage( socket, SERVER_MESSAGE_SERVER_MENU );
        if ( row.sent ) {
            EXPECT_EQ( "sent\n", shown ) << row.fault;
            ASSERT_NE( nullptr, message ) << row.fault;
            const std::vector<DecodedControl> controls = DecodeMenuMessage( message );
            EXPECT_EQ( (size_t)row.stacks + 1, controls.size() ) << row.fault;
            EXPECT_EQ( 1, socket->menu_open ) << row.fault;
        } else {
            EXPECT_EQ( "Error in 'menu_stack': menu stacks can nest at most 256 deep.\nSpell stopped.\n", shown )
                << row.fault;
            EXPECT_EQ( nullptr, message ) << row.fault;
            EXPECT_EQ( 0, socket->menu_open ) << row.fault;
            // The right button, as the hands' trigger takes it: it opens
            // the menu of more actions.
            Body( socket )->hand_busy_ticks[ 0 ] = 0;
            Body( socket )->hand_busy_ticks[ 1 ] = 0;
            EyelineResult eyeline;
            EyelineResultReset( &eyeline );
            MString refusal;
            MStringInit( &refusal );
            neid_t player = socket->monster_neid;
            EXPECT_EQ( SUCCESS, doAction( &refusal, &server.simulation_thread, &player, &eyeline,
                                          ACTION_TRIGGER_SECONDARY, nullptr, nullptr, socket, nullptr ) );
            MStringDestroy( &refusal );
            EXPECT_NE( nullptr, WaitingMessage( socket, SERVER_MESSAGE_SERVER_MENU ) )
                << row.fault << ": the right button opened nothing";
        }
    }
    MenuDefinitionEmpty( &socket->own_menu );
    socket->menu_open = 0;
}

}  // namespace
