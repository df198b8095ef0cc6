// The spell editor's instructions, typed as the editor's menus send them:
// each edits a spell of the examined entity (the player's own body or a
// creature) and is read back from the player's console, the spell's listing,
// the body's threads and the player variables.
#include <gtest/gtest.h>

#include <sstream>

#include <string>
#include <vector>

#include "cs_marray_string.h"
#include "cs_marray_uint8.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_symbol_table.h"
#include "s_sim_hands.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_entity_spell_edit.h"
#include "s_hud.h"
#include "s_sentient_instruction_set.h"
#include "s_vm_spell_edit.h"
#include "test_scripting_support.h"
#include "test_support.h"

namespace {

using Text = TestText;

// Fixture in which one player's body edits spells through the editor instructions. Each test
// typically marks an entity as examined, compiles spells into that entity's parser, types commands
// with Do or Start, and then checks the listing, the symbols, the threads, the console or the
// player variables. Helpers that take a neid_t pointer fall back to the player's body when it is
// null.
class SpellEdit : public ScriptingWorld {
  protected:
    // The base world must exist before the player is added. An ASSERT here ends the test before
    // any helper reads socket_.
    void SetUp() override {
        ScriptingWorld::SetUp();
        socket_ = AddPlayer();
        ASSERT_NE( nullptr, socket_ );
        // This is set only after the player exists. A tick's passes then send their output to this
        // player, which Do and the menu checks read back.
        server.nc.transport_type = fixture_transport_;  // the passes send to the player
    }

    // Points into the socket, so the pointer stays valid for as long as socket_ does. Every helper
    // treats it as the player's body.
    const neid_t *Me() { return &socket_->monster_neid; }

    // Compiles spells into an entity's own parser (the player's body when
    // none is named).
    void Compile( const std::string &text, const neid_t *who = nullptr ) {
        // The spells go into the entity's own parser, not into the common one, so another entity's
        // spell of the same name is untouched.
        entity_t *entity = NeidToEcCore( who != nullptr ? who : Me() );
        // The scratch parser is initialised, created and configured before ParserAppend uses it.
        // It is destroyed right after, whatever the append returned.
        parser_t scratch;
        parser_tInit( &scratch );
        parser_tCreate( &scratch );
        EntityScriptsConfigureParser( &scratch, 0 );
        Text error;
        int32_t entry = 0;
        // Appends the text to the entity's parser, with the common parser for lookups. Compile
        // errors land in error rather than failing the call, so both checks are needed.
        EXPECT_EQ( SUCCESS, ParserAppend( EntityScriptsCommonParser(), &entity->parser, &scratch, text.data(),
                                          (int32_t)text.size(), "test", 0, &entry, nullptr, &error.s ) );
        parser_tDestroy( &scratch );
        // The source text is streamed on failure, so a broken spell in a test shows which one it
        // was.
        EXPECT_EQ( "", error.str() ) << text;
    }

    // "examined handle" names the entity (the player's body by default).
    void Examine( const neid_t *who = nullptr ) {
        // Starts at -1, so a call that fails without writing the handle never leaves a plausible
        // handle behind.
        int32_t handle = -1;
        // The handle is made as seen from the player's body and names the target entity. Storing
        // it in the examined variable is what every editor instruction reads first.
        ASSERT_EQ( SUCCESS, InsertEntityHandle( Me(), who != nullptr ? who : Me(), &handle ) );
        ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket_, SPELL_EDIT_VARIABLE_EXAMINED, handle ) );
        // The universal menu, rebuilt after an edit, shows a tab.
        ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket_, "active tab", 0 ) );
    }

    // Types the command and lets the body run it to its end (an editor
    // instruction ends its run for the tick); the console lines it added.
    std::string Do( const std::string &command ) {
        // The console line count and the thread count are both taken before typing. The line count
        // bounds the returned text; the thread count tells a compiled command from a refused one.
        const int32_t before = ConsoleLineCount( socket_ );
        const int32_t threads = Threads( socket_ );
        Type( socket_, command.c_str() );
        // A command that compiles adds one thread. An unchanged count means the typed text was
        // refused, and the console holds only the compile message.
        if ( Threads( socket_ ) == threads ) {
            return ConsoleSince( socket_, before );  // it did not compile
        }
        // The command's thread is the last one in the body's list, because it was just added.
        vm_thread_context_sentient_t *mine = Newest();
        // An editor instruction ends its thread's run for the tick, so a command with several
        // instructions needs several ticks. Six ticks bound a command that would otherwise wait
        // forever.
        for ( int32_t i = 0; i < 6 && Holds( mine ); i++ ) {
            Step( 1 );
        }
        // A thread still listed after six ticks means the command is waiting or looping. The text
        // is still returned, so the test shows what it printed.
        EXPECT_FALSE( Holds( mine ) ) << command << ": the command still runs";
        return ConsoleSince( socket_, before );
    }

    // Types a command that goes on waiting, and lets it start.
    void Start( const std::string &command ) {
        // An empty return from Type means the command compiled and printed nothing at once.
        EXPECT_EQ( "", Type( socket_, command.c_str() ) );
        // One tick lets the new thread run up to its first wait.
        Step( 1 );
    }

    vm_thread_context_sentient_t *Newest() {
        // Reads the last entry of thread_pointers. Callers call it only right after a thread was
        // added.
        return MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, Threads( socket_ ) - 1 );
    }

    // Compares pointers only and never reads through them, so a thread that has already ended is
    // just reported as gone.
    bool Holds( const vm_thread_context_sentient_t *thread ) {
        for ( int32_t i = 0; i < Threads( socket_ ); i++ ) {
            if ( MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, i ) == thread ) {
                return true;
            }
        }
        return false;
    }

    std::string Listing( const std::string &name, const neid_t *who = nullptr ) {
        MArray lines;
        // The array is made with the MString class methods, so MArrayDestroy frees each line as
        // well.
        MArrayCreate( &lines, sizeof( MString ), &mstring_class_methods );
        Text text( name );
        bool found = false;
        EXPECT_EQ( SUCCESS,
                   EntityListScript( NeidToEcCore( who != nullptr ? who : Me() ), &text.s, &lines, nullptr, false,
                                     &found ) );
        std::string joined = found ? "" : "<none>";
        for ( int32_t i = 0; i < MArraySize( &lines ); i++ ) {
            joined += MStringText( &MARRAY_AT( &lines, MString, i ) );
        }
        MArrayDestroy( &lines );
        return joined;
    }

    // The listing cut into its lines.
    std::vector<std::string> ListingLines( const std::string &name ) {
        // Splits the listing on newlines. Index 0 is the "script" header and index 1 is "{", so
        // body line n is at index n + 2.
        std::vector<std::string> lines;
        std::stringstream listing( Listing( name ) );
        for ( std::string line; std::getline( listing, line ); ) {
            lines.push_back( line );
        }
        return lines;
    }

    // A spell counts as present when the entity's own symbol table holds a function symbol of that
    // name. The common parser is not consulted.
    bool HasSpell( const std::string &name, const neid_t *who = nullptr ) {
        Text text( name );
        return SymbolTableFindFunctionSymbol( &NeidToEcCore( who != nullptr ? who : Me() )->parser.symbol_table,
                                              &text.s ) != nullptr;
    }

    // "<unset>" keeps a missing variable apart from one set to the empty text.
    std::string PlayerText( const char *name ) {
        Text out;
        bool found = false;
        EXPECT_EQ( SUCCESS, SpellEditGetPlayerText( socket_, name, &out.s, &found ) );
        return found ? out.str() : "<unset>";
    }

    // -1000 is returned both when the variable is absent and when the read fails, so tests compare
    // against real values only.
    int32_t PlayerNumber( const char *name ) {
        int32_t out = -1000;
        bool found = false;
        EXPECT_EQ( SUCCESS, SpellEditGetPlayerNumber( socket_, name, &out, &found ) );
        return found ? out : -1000;
    }

    // Null until SetUp adds the player. Every helper reads the player's body through it.
    InteractiveSocket *socket_ = nullptr;
};

// --- The frame -------------------------------------------------------------------------

TEST( SpellEditRows, TheSpellEditingRowsAreNoLongerStandIns ) {
    // Builds a sentient handler table and checks that none of the opcodes from 217 through 234
    // inclusive, eighteen in all, still points at vmSentientNotAvailable.
    vm_handler_table_t table;
    VmHandlerTableInit( &table );
    ASSERT_EQ( SUCCESS, SentientHandlerTableCreate( &table ) );
    for ( int32_t op = 217; op <= 234; op++ ) {
        EXPECT_NE( &vmSentientNotAvailable, table.entries[ op ].handler ) << "sentient opcode " << op;
    }
    // The table is destroyed after the checks. A failing EXPECT does not stop the loop, so every
    // opcode is reported.
    VmHandlerTableDestroy( &table );
}

// One row per editor instruction. quiet marks the instructions whose refusal prints only the
// message, with no "Error in" prefix and no "Spell stopped." line.
struct FrameRow {
    const char *name;
    const char *command;
    bool quiet;
};

// One call per instruction, with placeholder arguments on spell "s". Three tests share the table,
// and the odd-name test swaps the quoted "s" for other names.
const FrameRow frame_rows[] = {
    { "edit", "edit( \"s\", 0, 0, \"\" )", false },
    { "rename_label", "rename_label( \"s\", \"a\", \"b\" )", false },
    { "remove_label", "remove_label( \"s\", \"a\" )", false },
    { "rename_var", "rename_var( \"s\", \"a\", \"b\" )", false },
    { "reset_var", "reset_var( \"s\", \"v\", 0, \"1\" )", false },
    { "reset_var_idx", "reset_var_idx( \"s\", \"v\", 0, 0 )", false },
    { "remove_var", "remove_var( \"s\", \"v\", 0 )", false },
    { "remove_line", "remove_line( \"s\", 0 )", false },
    { "create_spell", "create_spell( \"n\" )", false },
    { "edit_call_cv", "edit_call_cv( \"s\", 0, 0, \"1\" )", false },
    { "edit_call_suggested", "edit_call_suggested( \"s\", 0, 0, 0 )", false },
    { "retype_param", "retype_param( \"s\", 0, 1 )", false },
    { "rename_param", "rename_param( \"s\", 0, \"q\" )", false },
    { "remove_param", "remove_param( \"s\", 0 )", false },
    { "add_param", "add_param( \"s\" )", true },
    { "edit_desc", "edit_desc( \"s\", \"d\" )", false },
    { "remove_script", "remove_script( \"s\" )", true },
    { "rename_script", "rename_script( \"s\", \"t\" )", false },
};

// No Examine call is made, so the examined-handle variable is unset. Each instruction must report
// that variable and leave spell s alone.
TEST_F( SpellEdit, WithoutAnExaminedHandleEveryInstructionFailsAndChangesNothing ) {
    // The spell has a parameter, a variable and a label, so every row's target exists and only the
    // unset handle can cause the refusal.
    Compile( "script s( p1 : number ) { v : number = 1; a >\n message number( p1 ); }" );
    const std::string before = Listing( "s" );
    for ( const FrameRow &r : frame_rows ) {
        // A quiet row prints the bare message. The others wrap it in "Error in '<name>': …" and
        // stop the spell, as in "Error in 'edit': 'examined handle': not found.\nSpell
        // stopped.\n".
        const std::string expected = r.quiet ? "'examined handle': not found.\n"
                                             : std::string( "Error in '" ) + r.name +
                                                   "': 'examined handle': not found.\nSpell stopped.\n";
        EXPECT_EQ( expected, Do( r.command ) ) << r.name << ": the unset variable is not the refusal";
        EXPECT_EQ( before, Listing( "s" ) ) << r.name << ": the spell changed";
    }
    // Every command has ended, whether stopped by the error or by reaching its end.
    EXPECT_EQ( 0, Threads( socket_ ) );
}

TEST_F( SpellEdit, OnAnEntityNoPlayerControlsEveryInstructionIsRefused ) {
    // The thread runs without the player's connection, as a creature's would;
    // its errors are allowed, so the message stays readable.
    Examine();
    Compile( "script s( p1 : number ) { v : number = 1; a >\n message number( p1 ); }" );
    const std::string before = Listing( "s" );
    for ( const FrameRow &r : frame_rows ) {
        // allow_errors keeps the thread alive past the refusal. get_last_error copies the error
        // into last for message text, and the long wait keeps the thread around so its message can
        // be read.
        EXPECT_EQ( "", Type( socket_, ( std::string( "last : text = \"\"; allow_errors( always ); " ) + r.command +
                         "; get_last_error( last ); message text( last ); wait ticks( 1000 )" )
                           .c_str() ) );
        // Each row starts with no threads, because the previous row aborted them all.
        ASSERT_EQ( 1, Threads( socket_ ) );
        // The only thread is this row's command; its message field is read after two steps.
        vm_thread_context_sentient_t *thread =
            MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, 0 );
        // The instruction ends the run; the next one reads its error.
        ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( nullptr, Me(), nullptr, nullptr, 1 ) ) << ErrorText();
        ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( nullptr, Me(), nullptr, nullptr, 1 ) ) << ErrorText();
        // message text stores its text in the thread's base.message, so the refusal can be read
        // without the console.
        const std::string shown = MStringText( &thread->base.message );
        // For a non-quiet row the text reads, for example, "Error in 'edit': must be called from
        // an interactive entity.\n". It has no "Spell stopped." line, since errors are allowed.
        const std::string expected = r.quiet ? "Must be called from an interactive entity.\n"
                                             : std::string( "Error in '" ) + r.name +
                                                   "': must be called from an interactive entity.\n";
        EXPECT_EQ( expected, shown ) << r.name << ": the connection was read without being there";
        EXPECT_EQ( before, Listing( "s" ) ) << r.name;
        // Aborting here makes the next row's ASSERT of exactly one thread hold.
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( Me() ) );
    }
}

// --- Whole spells ------------------------------------------------------------------------

TEST_F( SpellEdit, CreateSpellPicksTheFirstFreeName ) {
    // create_spell writes the chosen name back into its text argument. The "x" put in name is
    // overwritten, and the printed name shows the choice.
    Examine();
    Compile( "script spell1() { } script spell2() { }" );
    // With spell1 and spell2 taken, the first free name is spell3.
    EXPECT_EQ( "spell3", Do( "name : text = \"x\"; create_spell( name ); message text( name ); show message" ) );
    EXPECT_TRUE( HasSpell( "spell3" ) );
    // A new spell has an empty parameter list and a body of a bare return.
    EXPECT_EQ( "script spell3(  )\n{\n    return;\n}\n", Listing( "spell3" ) );
    std::string all;
    // Adds spell4 through spell100, 97 spells, so every name from spell1 to spell100 is taken.
    for ( int32_t i = 4; i <= 100; i++ ) {
        all += "script spell" + std::to_string( i ) + "() { } ";
    }
    Compile( all );
    // With all of spell1 to spell100 taken, create_spell refuses and stops the spell.
    EXPECT_EQ( "Error in 'create_spell': can not suggest a new spell name.\nSpell stopped.\n",
               Do( "name : text = \"x\"; create_spell( name )" ) );
}

TEST_F( SpellEdit, RemoveScriptRefusesSpellsInUse ) {
    Examine();
    // x calls itself, y calls x, z is called by nothing, and e will be bound to an event.
    Compile( "script x() { x; } script y() { x; } script z() { } script e() { }" );
    Text e_name( "e" );
    Text problem;
    // Binds e to event 0, which makes it an activated enchantment that remove_script must refuse.
    ASSERT_EQ( SUCCESS, EntityInsertEventHandler2( Body( socket_ ), 0, &e_name.s, &problem.s, false ) );
    ASSERT_EQ( "", problem.str() );
    // e is the spell open in the editor before the removals.
    ASSERT_EQ( SUCCESS, SpellEditSetPlayerText( socket_, SPELL_EDIT_VARIABLE_OPEN, &e_name.s ) );
    // Each row: the command, its console text, the spell to look up afterwards, whether that spell
    // must still exist, and the failure note.
    struct Row {
        const char *command;
        const char *shown;
        const char *spell;
        bool stays;
        const char *fault;
    } rows[] = {
        { "remove_script( \"x\" )", "Can not remove 'x', it is used by 'y'.\n", "x", true, "a called spell went" },
        { "remove_script( \"e\" )", "Can not delete activated enchantments.\n", "e", true, "an event's handler went" },
        { "z(); remove_script( \"z\" )", "Can not remove 'z' while it is being used.\n", "z", true,
          "the typed command's call was not seen" },
        { "remove_script( \"y\" )", "", "y", false, "an uncalled spell stayed" },
        { "remove_script( \"x\" )", "", "x", false, "a spell calling only itself stayed" },
        { "remove_script( \"message text\" )", "Can not find the script 'message text'.\n", "x", false,
          "an instruction name passed" },
    };
    // An empty shown text means the removal succeeded silently. Refusals print without "Error in",
    // like quiet rows.
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.shown, Do( r.command ) ) << r.fault;
        EXPECT_EQ( r.stays, HasSpell( r.spell ) ) << r.fault;
    }
    // After the successful removals, both the open and the preview variables read empty.
    EXPECT_EQ( "", PlayerText( SPELL_EDIT_VARIABLE_OPEN ) ) << "the removed spell is still open";
    EXPECT_EQ( "", PlayerText( SPELL_EDIT_VARIABLE_PREVIEW ) );
}

TEST_F( SpellEdit, RemoveScriptClearsTheHotbarAndTheHands ) {
    Examine();
    Compile( "script x() { } script w() { }" );
    Text x( "x" );
    // Slot 3 is made a spell shortcut for x with an icon, and hand 1 holds x. Both must be emptied
    // by the removal.
    socket_->hotbar[ 3 ].type = SHORTCUT_TYPE_SPELL;
    socket_->hotbar[ 3 ].icon_resource_id = 7;
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hotbar[ 3 ].name, &x.s ) );
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hand_spell[ 1 ], &x.s ) );
    socket_->hand_spell_icon[ 1 ] = 7;
    // The UI flag and the HUD buffer are cleared first, so any rebuild caused by the removal can
    // be seen.
    socket_->ui_changed = 0;
    MArrayEmpty( &socket_->hud_messages_buffer );
    EXPECT_EQ( "", Do( "remove_script( \"x\" )" ) );
    EXPECT_EQ( SHORTCUT_TYPE_EMPTY, socket_->hotbar[ 3 ].type );
    EXPECT_EQ( -1, socket_->hotbar[ 3 ].icon_resource_id );
    // The shortcut's type and icon are reset, but its name text is left as it was.
    EXPECT_STREQ( "x", MStringText( &socket_->hotbar[ 3 ].name ) ) << "the shortcut's name text is kept";
    EXPECT_STREQ( "", MStringText( &socket_->hand_spell[ 1 ] ) );
    EXPECT_EQ( -1, socket_->hand_spell_icon[ 1 ] );
    // The interface is rebuilt: still marked, or already sent by the pass's
    // output step (the HUD tree is the last body the socket built).
    const MArray *sent = &socket_->hud_messages_buffer;
    // The first four bytes of the HUD buffer, read little-endian, give the type of the last
    // message built. Four bytes are needed before reading.
    const bool tree_sent = MArraySize( sent ) >= 4 && MArrayUint8LoadLE( &MARRAY_AT( sent, uint8_t, 0 ), 4 ) ==
                                                          (uint32_t)SERVER_MESSAGE_UI_DATA;
    // Either check passes, because the pass may already have sent the rebuilt interface before the
    // test looks.
    EXPECT_TRUE( socket_->ui_changed == 1 || tree_sent ) << "the hotbar changed and the interface was not rebuilt";
}

TEST_F( SpellEdit, RenameScriptAndEditDesc ) {
    Examine();
    // x waits for 1000 ticks so a thread can sit inside it, y calls x, and taken holds a name
    // already in use.
    Compile( "script x() { wait ticks( 1000 ); } script y() { x; } script taken() { }" );
    Text x( "x" );
    socket_->hotbar[ 2 ].type = SHORTCUT_TYPE_SPELL;
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hotbar[ 2 ].name, &x.s ) );
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hand_spell[ 0 ], &x.s ) );
    // A thread inside the spell: a rename leaves it running.
    Start( "x()" );
    ASSERT_EQ( 1, Threads( socket_ ) );
    // Renaming to a name already in use is refused with the generic editor error. That text ends
    // in ".\n." because the underlying message carries its own period and newline.
    EXPECT_EQ( "Error in 'rename_script': Unexpected spell editor error.\n.\nSpell stopped.\n",
               Do( "rename_script( \"x\", \"taken\" )" ) );
    // "end" is refused with the same text as a taken name, and x keeps its name.
    EXPECT_EQ( "Error in 'rename_script': Unexpected spell editor error.\n.\nSpell stopped.\n",
               Do( "rename_script( \"x\", \"end\" )" ) );
    EXPECT_TRUE( HasSpell( "x" ) );
    // "  Fire  BALL " comes back as "fire ball": outer spaces trimmed, letters lowered, the double
    // inner space made single. The cleaned name is written back into n.
    EXPECT_EQ( "fire ball",
               Do( "n : text = \"  Fire  BALL \"; rename_script( \"x\", n ); message text( n ); show message" ) )
        << "the new name was not cleaned in its variable";
    EXPECT_FALSE( HasSpell( "x" ) );
    EXPECT_TRUE( HasSpell( "fire ball" ) );
    // The open and preview variables follow the rename.
    EXPECT_EQ( "fire ball", PlayerText( SPELL_EDIT_VARIABLE_OPEN ) );
    EXPECT_EQ( "fire ball", PlayerText( SPELL_EDIT_VARIABLE_PREVIEW ) );
    // The call inside y is rewritten to the new name, so y still compiles.
    EXPECT_EQ( "script y(  )\n{\n    fire ball;\n    return;\n}\n", Listing( "y" ) ) << "the call was not renamed";
    // The hotbar slot and the hand that held x now hold the new name.
    EXPECT_STREQ( "fire ball", MStringText( &socket_->hotbar[ 2 ].name ) );
    EXPECT_STREQ( "fire ball", MStringText( &socket_->hand_spell[ 0 ] ) );
    EXPECT_EQ( 1, Threads( socket_ ) ) << "a rename aborted a thread";
    // A spell from the common parser cannot be renamed in place.
    EXPECT_EQ( "Error in 'rename_script': can not edit common scripts, you should make a copy first.\nSpell "
               "stopped.\n",
               Do( "rename_script( \"say\", \"b\" )" ) );
    // The typed command's own script is not found as a spell, so it cannot be renamed.
    EXPECT_EQ( "Error in 'rename_script': can not find the script '_interactive'.\nSpell stopped.\n",
               Do( "rename_script( \"_interactive\", \"b\" )" ) )
        << "the typed command's own script is no spell";
    // A description is trimmed at both ends but keeps inner double spaces. The listing shows it as
    // the second text after the parameter list.
    EXPECT_EQ( "", Do( "edit_desc( \"y\", \"  two  words  \" )" ) );
    EXPECT_EQ( "script y(  )( \"\", \"two  words\" )\n{\n    fire ball;\n    return;\n}\n", Listing( "y" ) )
        << "the outer spaces stayed or the inner went";
}

// --- Parameters --------------------------------------------------------------------------

TEST_F( SpellEdit, Parameters ) {
    Examine();
    // s reads p2 but not p1, r calls itself, and t has a text parameter.
    Compile( "script s( p1 : number, p2 : number ) { message number( p2 ); } script r( a : number ) { r( a ); } "
             "script t( a : number, b : text ) { }" );
    // The added parameter is named after its position: the third is p3, of type number.
    EXPECT_EQ( "", Do( "add_param( \"s\" )" ) );
    EXPECT_EQ( "script s( p1 : number, p2 : number, p3 : number )\n{\n    message number( p2 );\n    return;\n}\n",
               Listing( "s" ) );
    // add_param refuses quietly when the spell is called anywhere, here by itself.
    EXPECT_EQ( "Can not modify 'r', it is used by 'r'.\n", Do( "add_param( \"r\" )" ) );
    // retype_param gives the same refusal in the "Error in" form and stops the spell.
    EXPECT_EQ( "Error in 'retype_param': can not modify 'r', it is used by 'r'.\nSpell stopped.\n",
               Do( "retype_param( \"r\", 0, 3 )" ) );
    // Index 1 is p2, which the body reads, so its type cannot change and it cannot be removed.
    EXPECT_EQ( "Error in 'retype_param': there are references to this parameter, can not change its type.\nSpell "
               "stopped.\n",
               Do( "retype_param( \"s\", 1, 3 )" ) );
    EXPECT_EQ( "Error in 'remove_param': there are references to this parameter, can not remove it.\nSpell "
               "stopped.\n",
               Do( "remove_param( \"s\", 1 )" ) );
    // p1 at index 0 is unused, so it can be retyped. The listing then shows type 3 as text.
    EXPECT_EQ( "", Do( "retype_param( \"s\", 0, 3 )" ) );
    // Index 2 is the p3 added above, which is unused and can be removed.
    EXPECT_EQ( "", Do( "remove_param( \"s\", 2 )" ) );
    EXPECT_EQ( "script s( p1 : text, p2 : number )\n{\n    message number( p2 );\n    return;\n}\n", Listing( "s" ) );
    // The typed command calls t, so t counts as in use while the command runs.
    EXPECT_EQ( "Can not modify 't' while it is being used.\n", Do( "t( 1, \"a\" ); add_param( \"t\" )" ) );
    // "PLAIN" is lowered to "plain" and written back into n. The body's read of p2 is renamed with
    // it.
    EXPECT_EQ( "plain", Do( "n : text = \"PLAIN\"; rename_param( \"s\", 1, n ); message text( n ); show message" ) );
    EXPECT_EQ( "script s( p1 : text, plain : number )\n{\n    message number( plain );\n    return;\n}\n",
               Listing( "s" ) );
    // Index 5 is past the two parameters, and the refusal is the generic error text.
    EXPECT_EQ( "Error in 'rename_param': unexpected spell editor error.\nSpell stopped.\n",
               Do( "rename_param( \"s\", 5, \"q\" )" ) );
    // Indexes 9 and 3 are both out of range for two parameters, yet give different texts. Each
    // exact text is checked.
    EXPECT_EQ( "Error in 'remove_param': unexpected editor error: invalid parameter index '9'.\nSpell stopped.\n",
               Do( "remove_param( \"s\", 9 )" ) );
    EXPECT_EQ( "Error in 'remove_param': unexpected editor error: Parameter not found.\n.\nSpell stopped.\n",
               Do( "remove_param( \"s\", 3 )" ) );
}

// --- Lines and calls ---------------------------------------------------------------------

TEST_F( SpellEdit, LinesMoveInsertAndGo ) {
    Examine();
    // Four body lines a, b, c and d, at indexes 0 to 3.
    Compile( "script s() { message text( \"a\" ); message text( \"b\" ); message text( \"c\" ); message text( \"d\" ); }" );
    EXPECT_EQ( "", Do( "edit( \"s\", 0, 3, \"\" )" ) );
    EXPECT_EQ( "script s(  )\n{\n    message text( \"d\" );\n    message text( \"a\" );\n    message text( \"b\" );\n"
               "    message text( \"c\" );\n    return;\n}\n",
               Listing( "s" ) )
        << "body line 3 did not move to the top";
    EXPECT_EQ( "", Do( "edit( \"s\", 1, -56, \"\" )" ) );
    EXPECT_EQ( "script s(  )\n{\n    message text( \"d\" );\n    message number( 0 );\n    message text( \"a\" );\n"
               "    message text( \"b\" );\n    message text( \"c\" );\n    return;\n}\n",
               Listing( "s" ) )
        << "instruction 56 was not inserted with its default argument";
    EXPECT_EQ( "", Do( "edit( \"s\", 0, 0, \"_createi\" )" ) );
    // The header "script s(  )\n{\n" is 15 characters, so offset 15 starts the first body line.
    // Its 21 characters are the four-space indent, 16 characters of declaration and the newline.
    EXPECT_EQ( "    i1 : number = 0;\n", Listing( "s" ).substr( 15, 21 ) );
    // Menu state 5 is set so that a change made by remove_line can be seen.
    ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket_, SPELL_EDIT_VARIABLE_MENU_STATE, 5 ) );
    // A failed removal leaves the menu state at 5.
    EXPECT_EQ( "Error in 'remove_line': unexpected spell editor error: invalid line index '40'.\nSpell stopped.\n",
               Do( "remove_line( \"s\", 40 )" ) );
    EXPECT_EQ( 5, PlayerNumber( SPELL_EDIT_VARIABLE_MENU_STATE ) ) << "a failed removal moved the editor";
    EXPECT_EQ( "", Do( "remove_line( \"s\", 0 )" ) );
    EXPECT_EQ( 1, PlayerNumber( SPELL_EDIT_VARIABLE_MENU_STATE ) );
    EXPECT_EQ( "script s(  )\n{\n    message text( \"d\" );\n    message number( 0 );\n    message text( \"a\" );\n"
               "    message text( \"b\" );\n    message text( \"c\" );\n    return;\n}\n",
               Listing( "s" ) );
    // Line edits of a common script are refused, as for rename.
    EXPECT_EQ( "Error in 'edit': unexpected spell editor error: can not edit common scripts, you should make a copy "
               "first.\nSpell stopped.\n",
               Do( "edit( \"say\", 0, 0, \"\" )" ) );
}

TEST_F( SpellEdit, CallArgumentsTakeTypedValuesOnlyAsLiterals ) {
    Examine();
    Compile( "script s() { n : number = 1; message number( 5 ); message text( \"a\" ); message number( n ); }" );
    const std::string body = "script s(  )\n{\n    n : number = 1;\n";
    EXPECT_EQ( "", Do( "edit_call_cv( \"s\", 1, 0, \"-12\" )" ) );
    EXPECT_EQ( body + "    message number( -12 );\n    message text( \"a\" );\n    message number( n );\n    return;\n}\n",
               Listing( "s" ) );
    // The typed text holds quotes and a backslash. The listing writes them escaped, so the line
    // still compiles to the same text.
    EXPECT_EQ( "", Do( "edit_call_cv( \"s\", 2, 0, \"say \\\"hi\\\" \\\\ there\" )" ) );
    EXPECT_EQ( body + "    message number( -12 );\n    message text( \"say \\\"hi\\\" \\\\ there\" );\n"
                      "    message number( n );\n    return;\n}\n",
               Listing( "s" ) )
        << "a text with quotes and a backslash was not escaped";
    const std::string before = Listing( "s" );
    // Values that do not fit: each becomes a quoted text the compiler refuses.
    const char *refused[] = {
        "abc",
        "1 ); global g : number = 1; script z() { message number( 1",
        "n",
        "1 ) } script z() { ",
    };
    for ( const char *value : refused ) {
        const std::string shown = Do( std::string( "v : text = \"" ) + "\"; edit_call_cv( \"s\", 1, 0, \"" +
                                      std::string( value ) + "\" )" );
        // The refusal must start the console text, not appear after other output.
        EXPECT_EQ( 0u, shown.find( "Error in 'edit_call_cv': Unexpected spell editor error: " ) ) << value << ": " << shown;
        EXPECT_NE( std::string::npos, shown.find( "\n.\nSpell stopped.\n" ) ) << value << ": " << shown;
        // The listing is unchanged and no script z was declared by any of the values.
        EXPECT_EQ( before, Listing( "s" ) ) << value << ": the spell changed";
        EXPECT_FALSE( HasSpell( "z" ) ) << value << ": a typed value declared a script";
    }
    EXPECT_EQ( "", Do( "edit_call_suggested( \"s\", 1, 0, 0 )" ) );
    EXPECT_EQ( "    message number( n );\n", Listing( "s" ).substr( body.size(), 25 ) )
        << "suggestion 0 (the first fitting variable) was not written";
    // Each refusal leaves the spell unchanged. At this point s holds four body lines, indexes 0 to
    // 3.
    struct Row {
        const char *command;
        const char *shown;
    } faults[] = {
        { "edit_call_suggested( \"s\", 9, 0, 0 )",
          "Error in 'edit_call_suggested': unexpected spell editor error: invalid line index '9'.\nSpell stopped.\n" },
        { "edit_call_suggested( \"s\", 1, 3, 0 )",
          "Error in 'edit_call_suggested': unexpected spell editor error: invalid parameter index '3'.\nSpell "
          "stopped.\n" },
        { "edit_call_suggested( \"s\", 1, 0, 99 )",
          "Error in 'edit_call_suggested': unexpected spell editor error: invalid suggestion index '99'.\nSpell "
          "stopped.\n" },
        { "edit_call_suggested( \"s\", 0, 0, 0 )",
          "Error in 'edit_call_suggested': unexpected spell editor error: line 0 is not a call.\nSpell stopped.\n" },
        { "edit_call_cv( \"s\", -1, 0, \"1\" )",
          "Error in 'edit_call_cv': Unexpected spell editor error: invalid line index '-1'\n.\nSpell stopped.\n" },
        { "remove_line( \"s\", 5 )",
          "Error in 'remove_line': unexpected spell editor error: invalid line index '5'.\nSpell stopped.\n" },
        { "edit( \"s\", 7, 0, \"\" )",
          "Error in 'edit': unexpected spell editor error: invalid line index '7'.\nSpell stopped.\n" },
        { "edit( \"s\", 0, 6, \"\" )",
          "Error in 'edit': unexpected spell editor error: invalid line index '6'.\nSpell stopped.\n" },
        { "edit( \"s\", 0, -100000, \"\" )",
          "Error in 'edit': unexpected spell editor error: invalid instruction '100000'.\nSpell stopped.\n" },
        { "edit( \"s\", 0, 0, \"nothing here\" )",
          "Error in 'edit': unexpected spell editor error: can not find the script 'nothing here'.\nSpell "
          "stopped.\n" },
        { "edit( \"s\", 0, 0, \"_createq\" )",
          "Error in 'edit': unexpected spell editor error: Error generating extra.\n.\nSpell stopped.\n" },
    };
    // The listing is taken once and compared after every fault row, since no row may change it.
    const std::string kept = Listing( "s" );
    for ( const Row &r : faults ) {
        EXPECT_EQ( r.shown, Do( r.command ) ) << r.command;
        EXPECT_EQ( kept, Listing( "s" ) ) << r.command;
    }
}

// A typed value is written in the source form of the parameter's type, or
// refused at the edit with the type's name and what to type; a refused edit
// leaves the spell as it was. (The listing prints fractionals with six
// decimals, whatever the source held.)
TEST_F( SpellEdit, ATypedArgumentTakesTheFormOfItsTypeOrIsRefusedNamingIt ) {
    Examine();
    Compile( "script s() { message number( 5 ); message fractional( 1.0 ); message text( \"a\" ); wait( 1.0 ); "
             "selection keep first( 1 ); drop( left hand ); filter edible( keep matching, wood ); }" );
    // Rows run in order on the same spell. Each refused row is checked against the listing as the
    // previous row left it.
    struct Row {
        int32_t line;
        int32_t parameter;
        const char *typed;
        const char *written;  // the line after the edit; NULL: refused
        const char *refusal;  // the refusal's text
    } rows[] = {
        // Number.
        { 0, 0, "3", "    message number( 3 );", nullptr },
        { 0, 0, "-12", "    message number( -12 );", nullptr },
        { 0, 0, "4.0", "    message number( 4 );", nullptr },
        { 0, 0, "3.5", nullptr, "'3.5' is not a Number: type a whole number, such as 3 or -12" },
        { 0, 0, "abc", nullptr, "'abc' is not a Number: type a whole number, such as 3 or -12" },
        { 0, 0, "2147483648", nullptr, "'2147483648' is not a Number: type a whole number, such as 3 or -12" },
        { 0, 0, "1 ); message number( 2", nullptr,
          "'1 ); message number( 2' is not a Number: type a whole number, such as 3 or -12" },
        // Fractional: a whole number is one too.
        { 1, 0, "3", "    message fractional( 3.000000 );", nullptr },
        { 1, 0, "-2", "    message fractional( -2.000000 );", nullptr },
        { 1, 0, ".5", "    message fractional( 0.500000 );", nullptr },
        { 1, 0, "2.25", "    message fractional( 2.250000 );", nullptr },
        { 1, 0, "1..2", nullptr, "'1..2' is not a Fractional: type a number from -2147483520 to 2147483520 with at most six decimals, such as 3 or 0.5" },
        { 1, 0, "-", nullptr, "'-' is not a Fractional: type a number from -2147483520 to 2147483520 with at most six decimals, such as 3 or 0.5" },
        // The largest and the smallest that the six decimals of the listing give back.
        { 1, 0, "2147483520", "    message fractional( 2147483520.000000 );", nullptr },
        { 1, 0, "0.000001", "    message fractional( 0.000001 );", nullptr },
        // Text: anything, quoted.
        { 2, 0, "3", "    message text( \"3\" );", nullptr },
        // A fractional range: the case of "wait" given "3".
        { 3, 0, "3", "    wait( 3.000000 );", nullptr },
        { 3, 0, "1440", "    wait( 1440.000000 );", nullptr },
        { 3, 0, "0.05", nullptr, "'0.05' is not a Wait duration: type a number from 0.1 to 1440" },
        { 3, 0, "soon", nullptr, "'soon' is not a Wait duration: type a number from 0.1 to 1440" },
        // A whole-number range.
        { 4, 0, "7", "    selection keep first( 7 );", nullptr },
        { 4, 0, "8.0", "    selection keep first( 8 );", nullptr },
        { 4, 0, "7.5", nullptr, "'7.5' is not a Selection quantity: type a whole number from 0 to 100" },
        { 4, 0, "101", nullptr, "'101' is not a Selection quantity: type a whole number from 0 to 100" },
        // Named values, in any case of letters.
        { 5, 0, "right hand", "    drop( right hand );", nullptr },
        { 5, 0, "Any Hand", "    drop( any hand );", nullptr },
        { 5, 0, "3", nullptr, "'3' is not a Hand: type one of: left hand, right hand, any hand" },
        { 6, 1, "WATER", "    filter edible( keep matching, water );", nullptr },
        { 6, 1, "3", nullptr,
          "'3' is not a Matter: type one of: no matter, water, wood, air, brick, earth, metal, energy, cloth, "
          "plant (poor), plant (rich), meat, rock, crystal, paper" },
    };
    // Each row builds edit_call_cv( "s", line, parameter, "typed" ) and compares the console with
    // the listing.
    for ( const Row &r : rows ) {
        const std::string before = Listing( "s" );
        const std::string command = "edit_call_cv( \"s\", " + std::to_string( r.line ) + ", " +
                                    std::to_string( r.parameter ) + ", \"" + std::string( r.typed ) + "\" )";
        const std::string shown = Do( command );
        if ( r.written != nullptr ) {
            EXPECT_EQ( "", shown ) << r.typed;
            const std::vector<std::string> lines = ListingLines( "s" );
            // The listing must reach body line r.line, which sits at index r.line + 2 after the
            // header and "{".
            ASSERT_GT( lines.size(), (size_t)r.line + 2 ) << r.typed;
            EXPECT_EQ( r.written, lines[ r.line + 2 ] ) << r.typed;
        } else {
            // A refusal is wrapped as "Error in 'edit_call_cv': Unexpected spell editor error:
            // <refusal>\n.\nSpell stopped.\n".
            EXPECT_EQ( "Error in 'edit_call_cv': Unexpected spell editor error: " + std::string( r.refusal ) +
                           "\n.\nSpell stopped.\n",
                       shown )
                << r.typed;
            EXPECT_EQ( before, Listing( "s" ) ) << r.typed << ": a refused edit changed the spell";
        }
    }
}

// What the editor takes it gives back: a fractional is listed with six
// decimals, and the listing is what the next edit compiles. A value whose
// listing reads back as another one was taken all the same: 2147483600 was
// listed as 2147483648.000000, past the tokenizer's largest whole part, and
// every later edit of the spell was refused; 0.0000001 was listed as
// 0.000000 and became 0 at the next edit of any line. Such a value is
// refused in words; one taken survives the edit of another line unchanged.
TEST_F( SpellEdit, AFractionalTheEditorTakesSurvivesTheNextEdit ) {
    Examine();
    Compile( "script s() { message number( 5 ); message fractional( 1.0 ); }" );
    // The same advice closes every Fractional refusal, so it is kept once here.
    const std::string advice = "type a number from -2147483520 to 2147483520 with at most six decimals, such as 3 or 0.5";
    const struct Row {
        const char *typed;
        const char *listed;  // line 1 after the edit; NULL: refused
        const char *fault;
    } rows[] = {
        { "2147483600", nullptr, "listed past the largest whole part: the spell could no longer be edited" },
        { "2147483647", nullptr, "listed past the largest whole part: the spell could no longer be edited" },
        { "0.0000001", nullptr, "listed as 0.000000: became 0 at the next edit" },
        { "0.1234567", nullptr, "listed with six decimals: became another value at the next edit" },
        { "-0.0000004", nullptr, "listed as -0.000000: became 0 at the next edit" },
        { "2147483520", "    message fractional( 2147483520.000000 );", "the largest value that reads back" },
        { "-2147483520", "    message fractional( -2147483520.000000 );", "its negative" },
        { "0.000001", "    message fractional( 0.000001 );", "the smallest step of six decimals" },
        { "1234567.125", "    message fractional( 1234567.125000 );", "a value with a whole part of seven digits" },
        { "0.5", "    message fractional( 0.500000 );", "a plain value" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( "", Do( "edit_call_cv( \"s\", 1, 0, \"1\" )" ) ) << r.typed;
        const std::string before = Listing( "s" );
        const std::string shown = Do( std::string( "edit_call_cv( \"s\", 1, 0, \"" ) + r.typed + "\" )" );
        // For a refused value, the whole message is checked and the listing must be unchanged.
        if ( r.listed == nullptr ) {
            EXPECT_EQ( "Error in 'edit_call_cv': Unexpected spell editor error: '" + std::string( r.typed ) +
                           "' is not a Fractional: " + advice + "\n.\nSpell stopped.\n",
                       shown )
                << r.fault;
            EXPECT_EQ( before, Listing( "s" ) ) << r.fault << ": a refused value changed the spell";
            continue;
        }
        EXPECT_EQ( "", shown ) << r.fault;
        // Another line edited: the whole spell is compiled again from its listing.
        EXPECT_EQ( "", Do( "edit_call_cv( \"s\", 0, 0, \"7\" )" ) ) << r.fault << ": the spell can no longer be edited";
        const std::vector<std::string> lines = ListingLines( "s" );
        ASSERT_GT( lines.size(), 3u ) << r.fault;
        EXPECT_EQ( "    message number( 7 );", lines[ 2 ] ) << r.fault;
        EXPECT_EQ( r.listed, lines[ 3 ] ) << r.fault << ": the value changed with the edit of another line";
    }
}

// A name that several types hold is the value of the parameter's own type:
// the editor's "Water", "Earth" and "Metal" for a matter put the element of
// that name into the code, and "filter edible" then kept nothing. The
// filter a spell sets up holds the matter's flag (matter flags in list
// order after "no matter": water 1, wood 2, air 4, brick 8, earth 16,
// metal 32), for a suggestion and for a typed name alike.
TEST_F( SpellEdit, ASuggestedMatterIsTheMatterNotTheElementOfItsName ) {
    Examine();
    // The trailing wait keeps the thread alive so its filter can be read.
    Compile( "script s() { filter edible( keep matching, wood ); wait ticks( 20 ); }" );
    const struct Row {
        int32_t suggestion;
        const char *listed;
        int32_t flag;
    } rows[] = {
        { 1, "    filter edible( keep matching, water );", 1 },
        { 5, "    filter edible( keep matching, earth );", 16 },
        { 6, "    filter edible( keep matching, metal );", 32 },
    };
    // The filter set up by the newest thread, which waits behind it.
    auto filter_set_up = [ & ]( const std::string &line ) -> int32_t {
        // Runs the line for one tick, reads value_lo of the newest thread's only filter, or -1
        // when it has no filter or several, then aborts all threads so the next call starts alone.
        Start( line );
        vm_thread_context_sentient_t *thread = Newest();
        const int32_t value =
            MArraySize( &thread->filters ) == 1 ? MARRAY_AT( &thread->filters, filter_t, 0 ).value_lo : -1;
        EXPECT_EQ( SUCCESS, EntityAbortAllThreads( Me() ) );
        return value;
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( "", Do( "edit_call_suggested( \"s\", 0, 1, " + std::to_string( r.suggestion ) + " )" ) )
            << r.listed;
        const std::vector<std::string> lines = ListingLines( "s" );
        ASSERT_GT( lines.size(), 2u ) << r.listed;
        EXPECT_EQ( r.listed, lines[ 2 ] );
        // Running s must set up the matter's flag: for metal, 32.
        EXPECT_EQ( r.flag, filter_set_up( "s" ) ) << r.listed << ": the suggestion is not the matter";
    }
    // A matter typed into a declaration is checked the same way as one typed into the call.
    EXPECT_EQ( 1, filter_set_up( "m : matter = water; filter edible( keep matching, m ); wait ticks( 20 )" ) )
        << "a typed matter declaration took the element";
    EXPECT_EQ( 32, filter_set_up( "filter edible( keep matching, metal ); wait ticks( 20 )" ) )
        << "a typed matter argument took the element";
}

TEST_F( SpellEdit, LabelsAndVariables ) {
    Examine();
    // Body lines: v (0), t (1), u (2), w (3) of type element, label top, a read of u, a jump to
    // top, and an unused label free.
    Compile( "script s() { v : number = 1; t : text = \"a\"; u : number = 2; w : element = fire; top >\n"
             "message number( u ); go to label( top ); free >\n }" );
    // Each row is refused and checked against the original listing.
    struct Row {
        const char *command;
        const char *shown;
        const char *fault;
    } rows[] = {
        { "rename_label( \"s\", \"top\", \"end\" )", "Error in 'rename_label': could not rename label.\nSpell stopped.\n",
          "the end label was taken" },
        { "rename_var( \"s\", \"v\", \"u\" )", "Error in 'rename_var': could not rename variable.\nSpell stopped.\n",
          "a variable took another's name" },
        { "remove_label( \"s\", \"top\" )",
          "Error in 'remove_label': there are references to this label, can not delete.\nSpell stopped.\n",
          "a used label went" },
        { "remove_label( \"s\", \"nowhere\" )", "Error in 'remove_label': unexpected spell editor error.\nSpell stopped.\n",
          "an undefined label was taken for removed" },
        { "remove_var( \"s\", \"u\", 2 )",
          "Error in 'remove_var': there are references to this variable, can not delete.\nSpell stopped.\n",
          "a used variable went" },
        { "remove_var( \"s\", \"v\", 1 )",
          "Error in 'remove_var': unexpected spell editor error: line 1 does not declare 'v'.\nSpell stopped.\n",
          "another line than the declaration went" },
        { "reset_var( \"s\", \"v\", 2, \"5\" )",
          "Error in 'reset_var': could not set the variable value, check the format: line 2 does not declare "
          "'v'.\nSpell stopped.\n",
          "another line than the declaration was replaced" },
        { "reset_var( \"s\", \"v\", 0, \"5; x\" )",
          "Error in 'reset_var': could not set the variable value, check the format: Function or variable not "
          "found.\n.\nSpell stopped.\n",
          "a typed number with a statement was taken" },
        { "reset_var( \"s\", \"w\", 3, \"fire\" )",
          "Error in 'reset_var': could not set the variable value, check the format: Function or variable not "
          "found.\n.\nSpell stopped.\n",
          "a custom variable took a typed value" },
        { "reset_var_idx( \"s\", \"v\", 0, 0 )",
          "Error in 'reset_var_idx': could not set the variable value, check the format: Function or variable not "
          "found.\n.\nSpell stopped.\n",
          "a number took a value index" },
        { "reset_var_idx( \"s\", \"w\", 3, 8 )",
          "Error in 'reset_var_idx': could not set the variable value, check the format: Function or variable not "
          "found.\n.\nSpell stopped.\n",
          "the index at the value count was taken" },
    };
    // One listing taken before all rows, since no row may change the spell.
    const std::string before = Listing( "s" );
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.shown, Do( r.command ) ) << r.fault;
        EXPECT_EQ( before, Listing( "s" ) ) << r.fault;
    }
    const std::string head = "script s(  )\n{\n";
    EXPECT_EQ( "", Do( "reset_var( \"s\", \"v\", 0, \"12\" )" ) );
    // "    v : number = 12;\n" is 21 characters, so this cuts exactly the first body line.
    EXPECT_EQ( head + "    v : number = 12;\n", Listing( "s" ).substr( 0, head.size() + 21 ) );
    // The text value is written with its quotes escaped. Its 26 characters follow v's line.
    EXPECT_EQ( "", Do( "reset_var( \"s\", \"t\", 1, \"a \\\"b\\\"\" )" ) );
    EXPECT_EQ( "    t : text = \"a \\\"b\\\"\";\n", Listing( "s" ).substr( head.size() + 21, 26 ) );
    // Index 1 of the element values is listed as earth.
    EXPECT_EQ( "", Do( "reset_var_idx( \"s\", \"w\", 3, 1 )" ) );
    EXPECT_NE( std::string::npos, Listing( "s" ).find( "    w : element = earth;\n" ) ) << Listing( "s" );
    // "Count" is lowered to count, and the read of u in the message follows the rename.
    EXPECT_EQ( "", Do( "n : text = \"Count\"; rename_var( \"s\", \"u\", n )" ) );
    EXPECT_NE( std::string::npos, Listing( "s" ).find( "    message number( count );\n" ) ) << Listing( "s" );
    EXPECT_EQ( "", Do( "rename_label( \"s\", \"top\", \"again\" )" ) );
    EXPECT_NE( std::string::npos, Listing( "s" ).find( "go to label( again )" ) ) << Listing( "s" );
    // Menu state 4 is set before each successful removal. Both removals set it to 1.
    ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket_, SPELL_EDIT_VARIABLE_MENU_STATE, 4 ) );
    EXPECT_EQ( "", Do( "remove_label( \"s\", \"free\" )" ) );
    EXPECT_EQ( std::string::npos, Listing( "s" ).find( "free >" ) ) << Listing( "s" );
    EXPECT_EQ( 1, PlayerNumber( SPELL_EDIT_VARIABLE_MENU_STATE ) );
    ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket_, SPELL_EDIT_VARIABLE_MENU_STATE, 4 ) );
    EXPECT_EQ( "", Do( "remove_var( \"s\", \"v\", 0 )" ) );
    EXPECT_EQ( std::string::npos, Listing( "s" ).find( "v : number" ) ) << Listing( "s" );
    EXPECT_EQ( 1, PlayerNumber( SPELL_EDIT_VARIABLE_MENU_STATE ) );
}

TEST_F( SpellEdit, AnEditAbortsTheThreadsInTheOldVersionOnly ) {
    Examine();
    // caller reaches s only through a call, and other is never edited.
    Compile( "script s() { wait ticks( 1000 ); } script other() { wait ticks( 1000 ); } script caller() { s; }" );
    // Three threads wait: one in s, one in other, and one in caller, which is inside s through its
    // call.
    Start( "s()" );
    Start( "other()" );
    Start( "caller()" );
    ASSERT_EQ( 3, Threads( socket_ ) );
    // A refused edit aborts nothing, even with threads waiting.
    EXPECT_EQ( "Error in 'rename_var': could not rename variable.\nSpell stopped.\n",
               Do( "rename_var( \"other\", \"nothing\", \"x\" )" ) );
    EXPECT_EQ( 3, Threads( socket_ ) ) << "a refused edit aborted a thread";
    // Inserting instruction 56 into s aborts the two threads inside s's old version, one message
    // each.
    EXPECT_EQ( "Script is updated, execution of its old version is aborted.\n"
               "Script is updated, execution of its old version is aborted.\n",
               Do( "edit( \"s\", 0, -56, \"\" )" ) );
    // Only the thread in other is left.
    EXPECT_EQ( 1, Threads( socket_ ) ) << "the threads inside the old version (directly and through a call) stayed";
    // The caller reaches the new version.
    Type( socket_, "caller()" );
    Step( 1 );
    ASSERT_EQ( 2, Threads( socket_ ) );
    EXPECT_STREQ( "0", MStringText( &Newest()->base.message ) ) << "the call still reaches the old version";
}

TEST_F( SpellEdit, AnEditEndsItsThreadsRunForTheTick ) {
    Examine();
    Compile( "script s() { }" );
    const int32_t before = ConsoleLineCount( socket_ );
    // Instruction 16 is inserted into s, and the same command then prints "after".
    Type( socket_, "edit( \"s\", 0, -16, \"\" ); message text( \"after\" ); show message" );
    Step( 1 );
    // The edit ended the thread's run for this tick, so nothing was printed yet.
    EXPECT_EQ( "", ConsoleSince( socket_, before ) ) << "the thread ran on after the compile";
    EXPECT_EQ( 1, Threads( socket_ ) );
    Step( 1 );
    // On the next tick the same thread goes on and prints.
    EXPECT_EQ( "after", ConsoleSince( socket_, before ) ) << "the thread did not go on at the next tick";
    // A loop of failed edits costs a tick each, errors allowed or not.
    Type( socket_, "allow_errors( always ); i : number = 0; again >\n edit( \"s\", 0, 0, \"_createq\" ); "
                   "increase number( i ); go to label( again )" );
    Step( 1 );
    Step( 1 );
    EXPECT_EQ( 1, Threads( socket_ ) );
    // The looping thread would run forever, so it is aborted.
    ASSERT_EQ( SUCCESS, EntityAbortAllThreads( Me() ) );
}

TEST_F( SpellEdit, ASpellHoldsAtMostAThousandLines ) {
    Examine();
    std::string text = "script big() {";
    // SPELL_EDIT_BODY_LINES_MAX - 1 nop lines. Adding one more line is already refused as too
    // long.
    for ( int32_t i = 0; i < SPELL_EDIT_BODY_LINES_MAX - 1; i++ ) {
        text += " nop;";
    }
    text += " }";
    Compile( text );
    // Both inserting an instruction and inserting a declaration are refused.
    EXPECT_EQ( "Error in 'edit': unexpected spell editor error: the spell is too long.\nSpell stopped.\n",
               Do( "edit( \"big\", 0, -16, \"\" )" ) );
    EXPECT_EQ( "Error in 'edit': unexpected spell editor error: the spell is too long.\nSpell stopped.\n",
               Do( "edit( \"big\", 0, 0, \"_createi\" )" ) );
    EXPECT_EQ( "", Do( "edit( \"big\", 5, 0, \"\" )" ) ) << "a move does not grow the spell";
    EXPECT_EQ( "", Do( "remove_line( \"big\", 0 )" ) );
    // After one line is removed, the same insert is taken.
    EXPECT_EQ( "", Do( "edit( \"big\", 0, -16, \"\" )" ) );
}

// --- Another entity, its events and its threads --------------------------------------

TEST_F( SpellEdit, ACreaturesSpellsAreEditedThroughItsHandle ) {
    // The wolf must be sentient to hold spells, which the next ASSERT checks.
    const neid_t wolf = Spawn( socket_, ENTITY_TYPE_WOLF );
    ASSERT_TRUE( NeidToEcCore( &wolf )->flags & ENTITY_FLAG_SENTIENT ) << "the wolf is expected to think";
    // The wolf and the player each get a howl of their own, printing 1 and 2, so the test can tell
    // which one was edited.
    Compile( "script howl() { message number( 1 ); }", &wolf );
    Compile( "script howl() { message number( 2 ); }" );
    // The wolf is now examined, so every instruction below acts on its spells.
    Examine( &wolf );
    EXPECT_EQ( "", Do( "edit( \"howl\", 0, 0, \"_createf\" )" ) );
    EXPECT_EQ( "script howl(  )\n{\n    f1 : float = 0.000000;\n    message number( 1 );\n    return;\n}\n",
               Listing( "howl", &wolf ) );
    EXPECT_EQ( "script howl(  )\n{\n    message number( 2 );\n    return;\n}\n", Listing( "howl" ) )
        << "the player's own spell of that name changed";
    // The wolf has no spell1, so create_spell picks that name and makes it in the wolf, not in the
    // player.
    EXPECT_EQ( "spell1", Do( "n : text = \"\"; create_spell( n ); message text( n ); show message" ) );
    EXPECT_TRUE( HasSpell( "spell1", &wolf ) );
    EXPECT_FALSE( HasSpell( "spell1" ) );
    // The rock must not be sentient, so create_spell refuses it.
    const neid_t rock = Spawn( socket_, 31, -2.0f );
    ASSERT_FALSE( NeidToEcCore( &rock )->flags & ENTITY_FLAG_SENTIENT );
    Examine( &rock );
    EXPECT_EQ( "Error in 'create_spell': can only enchant sentient entities.\nSpell stopped.\n",
               Do( "n : text = \"\"; create_spell( n )" ) );
    // The rock holds no howl, so a line edit on it reports the spell as not found.
    EXPECT_EQ( "Error in 'remove_line': can not find the script 'howl'.\nSpell stopped.\n",
               Do( "remove_line( \"howl\", 0 )" ) );
}

TEST_F( SpellEdit, TheEventBindingAndTheCallsFollowTheNewVersion ) {
    Examine();
    // c calls e, and lone is a spell with no parameters.
    Compile( "script e() { message number( 1 ); } script c() { e; } script lone() { }" );
    Text e_name( "e" );
    Text lone_name( "lone" );
    Text problem;
    entity_t *body = Body( socket_ );
    // e is bound to event 1 and lone to event 2, so both count as activated enchantments.
    ASSERT_EQ( SUCCESS, EntityInsertEventHandler2( body, 1, &e_name.s, &problem.s, false ) );
    ASSERT_EQ( SUCCESS, EntityInsertEventHandler2( body, 2, &lone_name.s, &problem.s, false ) );
    ASSERT_EQ( "", problem.str() );
    // The address bound to event 1 before any edit.
    const int32_t bound = body->event_handlers[ 1 ];
    // A line that does not compile leaves the code where it was.
    const std::string shown = Do( "edit_call_cv( \"e\", 0, 0, \"x\" )" );
    EXPECT_EQ( 0u, shown.find( "Error in 'edit_call_cv': Unexpected spell editor error: " ) ) << shown;
    EXPECT_EQ( bound, body->event_handlers[ 1 ] );
    EXPECT_TRUE( HasSpell( "e" ) );
    // No leftover symbol named "_deleted" may remain after the refused edit.
    EXPECT_FALSE( HasSpell( "_deleted" ) ) << "the old version kept its temporary name";
    // A successful edit builds a new e. The event's address must change to the new script's
    // resolving value, combined with ADDR_OBJECT_SPACE.
    EXPECT_EQ( "", Do( "edit_call_cv( \"e\", 0, 0, \"7\" )" ) );
    Text e( "e" );
    const symbol_t *script = SymbolTableFindFunctionSymbol( &body->parser.symbol_table, &e.s );
    ASSERT_NE( nullptr, script );
    EXPECT_NE( bound, body->event_handlers[ 1 ] ) << "the event still points at the old version";
    EXPECT_EQ( script->resolving_value | ADDR_OBJECT_SPACE, body->event_handlers[ 1 ] );
    // Adding a parameter to a bound spell is refused quietly.
    EXPECT_EQ( "Can not add parameters to an activated enchantment.\n", Do( "add_param( \"lone\" )" ) );
    // lone has no parameter at index 0, and the removal reports that.
    EXPECT_EQ( "Error in 'remove_param': unexpected editor error: Parameter not found.\n.\nSpell stopped.\n",
               Do( "remove_param( \"lone\", 0 )" ) );
    EXPECT_EQ( "Can not delete activated enchantments.\n", Do( "remove_script( \"lone\" )" ) );
    // c called after the edit reaches the new e, which prints 7.
    Start( "c(); wait ticks( 1000 )" );
    EXPECT_STREQ( "7", MStringText( &Newest()->base.message ) ) << "the call still reaches the old version";
}

TEST_F( SpellEdit, ASpellThatEditsItselfEndsCleanly ) {
    Examine();
    Compile( "script self( p1 : number ) { edit( \"self\", 0, -16, \"\" ); message text( \"went on\" ); show message; }"
             " script loner() { wait ticks( 1000 ); }" );
    // The thread running the old version of self is aborted by its own edit, so "went on" is never
    // printed.
    const std::string shown = Do( "self( 1 )" );
    EXPECT_EQ( "Script is updated, execution of its old version is aborted.\n", shown )
        << "the thread ran on in its removed code";
    // The new self starts with the inserted nop, while the rest of its body is as compiled.
    EXPECT_EQ( "script self( p1 : number )\n{\n    nop;\n    edit( \"self\", 0, -16, \"\" );\n"
               "    message text( \"went on\" );\n    show message;\n    return;\n}\n",
               Listing( "self" ) );
    // A spell run at its entry (as a hand casts it) is no call: its removal
    // ends the thread first.
    ASSERT_EQ( SUCCESS, StartScript( *Me(), "loner" ) );
    ASSERT_EQ( 1, Threads( socket_ ) );
    // Removing loner aborts the thread running it, with the same message as an edit, and then
    // removes the spell.
    EXPECT_EQ( "Script is updated, execution of its old version is aborted.\n", Do( "remove_script( \"loner\" )" ) );
    EXPECT_EQ( 0, Threads( socket_ ) );
    EXPECT_FALSE( HasSpell( "loner" ) );
}

TEST_F( SpellEdit, TheUniversalMenuIsRebuiltAsEachInstructionSays ) {
    Examine();
    Compile( "script s() { v : number = 1; message number( v ); }" );
    // Each row says whether the command must send a server menu message. The rows run in order on
    // the same spell.
    struct Row {
        const char *command;
        bool sent;
        const char *fault;
    } rows[] = {
        { "edit( \"s\", 0, -16, \"\" )", true, "a successful edit sent no menu" },
        { "edit( \"s\", 9, 0, \"\" )", false, "a failed edit rebuilt the menu" },
        { "rename_var( \"s\", \"v\", \"end\" )", false, "a refused rename rebuilt the menu" },
        { "reset_var( \"s\", \"v\", 1, \"x\" )", true, "a failed reset did not rebuild the menu" },
        { "create_spell( \"n\" )", false, "create_spell rebuilt the menu" },
        { "remove_script( \"spell1\" )", false, "remove_script rebuilt the menu" },
    };
    for ( const Row &r : rows ) {
        // The queue is emptied so that only this command's messages are looked at.
        ServerQueueEmpty();
        Do( r.command );
        // Looks for a waiting server-menu message for this player. A null result means none was
        // sent.
        const MArray *menu = WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU );
        EXPECT_EQ( r.sent, menu != nullptr ) << r.fault;
        if ( r.sent && menu != nullptr ) {
            int32_t is_update = -1;
            // A menu that was sent must be marked as an update, not as a fresh menu.
            DecodeMenuMessage( menu, &is_update );
            EXPECT_EQ( 1, is_update ) << r.fault << ": not an update";
        }
    }
}

TEST_F( SpellEdit, AnEmptyOrOddSpellNameNeverReachesTheBackEnd ) {
    Examine();
    // Two parameters and a variable, so the rows that name a parameter or a variable find one.
    Compile( "script s( p1 : number, p2 : number ) { v : number = 1; message number( p1 ); }" );
    const std::string before = Listing( "s" );
    // The body's symbol count before any odd name is tried. Every refusal must leave it the same.
    const int32_t symbols = Symbols( socket_ );
    // Every instruction with an empty spell name (the right check lets it
    // pass for a sentient entity), and one with the typed command's own name.
    for ( const FrameRow &r : frame_rows ) {
        std::string command = r.command;
        // Each row's spell argument is the quoted "s". Only create_spell lacks one and is skipped.
        const size_t quote = command.find( "\"s\"" );
        if ( quote == std::string::npos ) {
            continue;  // create_spell names no spell
        }
        // Each row is tried with an empty name and with two names that start with an underscore.
        for ( const char *name : { "\"\"", "\"_interactive\"", "\"__update\"" } ) {
            std::string odd = command;
            // Replaces the three characters "s" with its quotes by the odd name, quotes included.
            odd.replace( quote, 3, name );
            const std::string shown = Do( odd );
            // A quiet row's refusal still ends in ".\n"; any other ends the spell.
            EXPECT_NE( std::string::npos, shown.find( r.quiet ? ".\n" : "Spell stopped.\n" ) )
                << odd << ": no refusal: " << shown;
            EXPECT_EQ( before, Listing( "s" ) ) << odd;
            // No spell text and no symbol may appear or go, even for a refusal made after a
            // lookup.
            EXPECT_EQ( symbols, Symbols( socket_ ) ) << odd << ": the body's symbols changed";
        }
    }
    // An empty name for edit_desc is reported as a script named '' that cannot be found.
    EXPECT_EQ( "Error in 'edit_desc': can not find the script ''.\nSpell stopped.\n", Do( "edit_desc( \"\", \"d\" )" ) );
    EXPECT_EQ( "Error in 'remove_label': unexpected spell editor error.\nSpell stopped.\n",
               Do( "remove_label( \"\", \"a\" )" ) );
    // Type 99999 is not taken, and the listing stays as it was before the loop.
    EXPECT_EQ( "Error in 'retype_param': unexpected editor error.\nSpell stopped.\n",
               Do( "retype_param( \"s\", 1, 99999 )" ) )
        << "a type that does not exist was taken";
    EXPECT_EQ( before, Listing( "s" ) );
}

}  // namespace
