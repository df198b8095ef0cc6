// The spell editor's instructions, typed as the editor's menus send them:
// each edits a spell of the examined entity (the player's own body or a
// creature) and is read back from the player's console, the spell's listing,
// the body's threads and the player variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs_marray_string.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_symbol_table.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_entity_spell_edit.h"
#include "s_vm_spell_edit.h"
#include "test_scripting_support.h"
#include "test_support.h"

namespace {

using Text = TestText;

class SpellEdit : public ScriptingWorld {
  protected:
    void SetUp() override {
        ScriptingWorld::SetUp();
        SpellEditForgetPlayerVariables();
        socket_ = AddPlayer();
        ASSERT_NE( nullptr, socket_ );
        server.nc.transport_type = fixture_transport_;  // the passes send to the player
    }

    void TearDown() override {
        SpellEditForgetPlayerVariables();
        ScriptingWorld::TearDown();
    }

    const neid_t *Me() { return &socket_->monster_neid; }

    // Compiles spells into an entity's own parser (the player's body when
    // none is named).
    void Compile( const std::string &text, const neid_t *who = nullptr ) {
        entity_t *entity = NeidToEcCore( who != nullptr ? who : Me() );
        parser_t scratch;
        parser_tInit( &scratch );
        parser_tCreate( &scratch );
        EntityScriptsConfigureParser( &scratch, 0 );
        Text error;
        int32_t entry = 0;
        EXPECT_EQ( SUCCESS, ParserAppend( EntityScriptsCommonParser(), &entity->parser, &scratch, text.data(),
                                          (int32_t)text.size(), "test", 0, &entry, nullptr, &error.s ) );
        parser_tDestroy( &scratch );
        EXPECT_EQ( "", error.str() ) << text;
    }

    // "examined handle" names the entity (the player's body by default).
    void Examine( const neid_t *who = nullptr ) {
        int32_t handle = -1;
        ASSERT_EQ( SUCCESS, InsertEntityHandle( Me(), who != nullptr ? who : Me(), &handle ) );
        ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket_, SPELL_EDIT_VARIABLE_EXAMINED, handle ) );
    }

    // Types the command and lets the body run it to its end; the console
    // lines it added.
    std::string Do( const std::string &command ) {
        const int32_t before = MArraySize( &socket_->console_lines );
        const int32_t threads = Threads( socket_ );
        Type( socket_, command.c_str() );
        for ( int32_t i = 0; i < 4 && Threads( socket_ ) > threads - 0 && i < 4; i++ ) {
            Step( 1 );
            if ( Threads( socket_ ) <= threads ) {
                break;
            }
        }
        return ConsoleSince( socket_, before );
    }

    std::string Listing( const std::string &name, const neid_t *who = nullptr ) {
        MArray lines;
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

    bool HasSpell( const std::string &name, const neid_t *who = nullptr ) {
        Text text( name );
        return SymbolTableFindFunctionSymbol( &NeidToEcCore( who != nullptr ? who : Me() )->parser.symbol_table,
                                              &text.s ) != nullptr;
    }

    std::string PlayerText( const char *name ) {
        Text out;
        bool found = false;
        EXPECT_EQ( SUCCESS, SpellEditGetPlayerText( socket_, name, &out.s, &found ) );
        return found ? out.str() : "<unset>";
    }

    int32_t PlayerNumber( const char *name ) {
        int32_t out = -1000;
        bool found = false;
        EXPECT_EQ( SUCCESS, SpellEditGetPlayerNumber( socket_, name, &out, &found ) );
        return found ? out : -1000;
    }

    InteractiveSocket *socket_ = nullptr;
};

// --- The frame -------------------------------------------------------------------------

struct FrameRow {
    const char *name;
    const char *command;
    bool quiet;
};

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

TEST_F( SpellEdit, WithoutAnExaminedHandleEveryInstructionFailsAndChangesNothing ) {
    Compile( "script s( p1 : number ) { v : number = 1; a >\n message number( p1 ); }" );
    const std::string before = Listing( "s" );
    for ( const FrameRow &r : frame_rows ) {
        const std::string expected = r.quiet ? "'examined handle': not found.\n"
                                             : std::string( "Error in '" ) + r.name +
                                                   "': 'examined handle': not found.\nSpell stopped.\n";
        EXPECT_EQ( expected, Do( r.command ) ) << r.name << ": the unset variable is not the refusal";
        EXPECT_EQ( before, Listing( "s" ) ) << r.name << ": the spell changed";
    }
    EXPECT_EQ( 0, Threads( socket_ ) );
}

TEST_F( SpellEdit, OnAnEntityNoPlayerControlsEveryInstructionIsRefused ) {
    // The thread runs without the player's connection, as a creature's would;
    // its errors are allowed, so the message stays readable.
    Examine();
    Compile( "script s( p1 : number ) { v : number = 1; a >\n message number( p1 ); }" );
    const std::string before = Listing( "s" );
    for ( const FrameRow &r : frame_rows ) {
        EXPECT_EQ( "", Type( socket_, ( std::string( "last : text = \"\"; allow_errors( always ); " ) + r.command +
                         "; get_last_error( last ); message text( last ); wait ticks( 1000 )" )
                           .c_str() ) );
        ASSERT_EQ( 1, Threads( socket_ ) );
        vm_thread_context_sentient_t *thread =
            MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, 0 );
        ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( nullptr, Me(), nullptr, nullptr, 1 ) ) << ErrorText();
        const std::string shown = MStringText( &thread->base.message );
        const std::string expected = r.quiet ? "Must be called from an interactive entity.\n"
                                             : std::string( "Error in '" ) + r.name +
                                                   "': must be called from an interactive entity.\n";
        EXPECT_EQ( expected, shown ) << r.name << ": the connection was read without being there";
        EXPECT_EQ( before, Listing( "s" ) ) << r.name;
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( Me() ) );
    }
}

// --- Whole spells ------------------------------------------------------------------------

TEST_F( SpellEdit, CreateSpellPicksTheFirstFreeName ) {
    Examine();
    Compile( "script spell1() { } script spell2() { }" );
    EXPECT_EQ( "spell3", Do( "name : text = \"x\"; create_spell( name ); message text( name ); show message" ) );
    EXPECT_TRUE( HasSpell( "spell3" ) );
    EXPECT_EQ( "script spell3(  )\n{\n    return;\n}\n", Listing( "spell3" ) );
    std::string all;
    for ( int32_t i = 4; i <= 100; i++ ) {
        all += "script spell" + std::to_string( i ) + "() { } ";
    }
    Compile( all );
    EXPECT_EQ( "Error in 'create_spell': can not suggest a new spell name.\nSpell stopped.\n",
               Do( "name : text = \"x\"; create_spell( name )" ) );
}

TEST_F( SpellEdit, RemoveScriptRefusesSpellsInUse ) {
    Examine();
    Compile( "script x() { x; } script y() { x; } script z() { } script e() { }" );
    Text e_name( "e" );
    Text problem;
    ASSERT_EQ( SUCCESS, EntityInsertEventHandler2( Body( socket_ ), 0, &e_name.s, &problem.s, false ) );
    ASSERT_EQ( "", problem.str() );
    ASSERT_EQ( SUCCESS, SpellEditSetPlayerText( socket_, SPELL_EDIT_VARIABLE_OPEN, &e_name.s ) );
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
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.shown, Do( r.command ) ) << r.fault;
        EXPECT_EQ( r.stays, HasSpell( r.spell ) ) << r.fault;
    }
    EXPECT_EQ( "", PlayerText( SPELL_EDIT_VARIABLE_OPEN ) ) << "the removed spell is still open";
    EXPECT_EQ( "", PlayerText( SPELL_EDIT_VARIABLE_PREVIEW ) );
}

TEST_F( SpellEdit, RemoveScriptClearsTheHotbarAndTheHands ) {
    Examine();
    Compile( "script x() { } script w() { }" );
    Text x( "x" );
    socket_->hotbar[ 3 ].type = SHORTCUT_TYPE_SPELL;
    socket_->hotbar[ 3 ].icon_resource_id = 7;
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hotbar[ 3 ].name, &x.s ) );
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hand_spell[ 1 ], &x.s ) );
    socket_->hand_spell_icon[ 1 ] = 7;
    socket_->ui_changed = 0;
    EXPECT_EQ( "", Do( "remove_script( \"x\" )" ) );
    EXPECT_EQ( SHORTCUT_TYPE_EMPTY, socket_->hotbar[ 3 ].type );
    EXPECT_EQ( -1, socket_->hotbar[ 3 ].icon_resource_id );
    EXPECT_STREQ( "x", MStringText( &socket_->hotbar[ 3 ].name ) ) << "the shortcut's name text is kept";
    EXPECT_STREQ( "", MStringText( &socket_->hand_spell[ 1 ] ) );
    EXPECT_EQ( -1, socket_->hand_spell_icon[ 1 ] );
    EXPECT_EQ( 1, socket_->ui_changed );
}

TEST_F( SpellEdit, RenameScriptAndEditDesc ) {
    Examine();
    Compile( "script x() { wait ticks( 1000 ); } script y() { x; } script taken() { }" );
    Text x( "x" );
    socket_->hotbar[ 2 ].type = SHORTCUT_TYPE_SPELL;
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hotbar[ 2 ].name, &x.s ) );
    ASSERT_EQ( SUCCESS, MStringCopy( &socket_->hand_spell[ 0 ], &x.s ) );
    // A thread inside the spell: a rename leaves it running.
    Do( "x()" );
    ASSERT_EQ( 1, Threads( socket_ ) );
    EXPECT_EQ( "Error in 'rename_script': Unexpected spell editor error.\n.\nSpell stopped.\n",
               Do( "rename_script( \"x\", \"taken\" )" ) );
    EXPECT_EQ( "Error in 'rename_script': Unexpected spell editor error.\n.\nSpell stopped.\n",
               Do( "rename_script( \"x\", \"end\" )" ) );
    EXPECT_TRUE( HasSpell( "x" ) );
    EXPECT_EQ( "fire ball",
               Do( "n : text = \"  Fire  BALL \"; rename_script( \"x\", n ); message text( n ); show message" ) )
        << "the new name was not cleaned in its variable";
    EXPECT_FALSE( HasSpell( "x" ) );
    EXPECT_TRUE( HasSpell( "fire ball" ) );
    EXPECT_EQ( "fire ball", PlayerText( SPELL_EDIT_VARIABLE_OPEN ) );
    EXPECT_EQ( "fire ball", PlayerText( SPELL_EDIT_VARIABLE_PREVIEW ) );
    EXPECT_EQ( "script y(  )\n{\n    fire ball;\n    return;\n}\n", Listing( "y" ) ) << "the call was not renamed";
    EXPECT_STREQ( "fire ball", MStringText( &socket_->hotbar[ 2 ].name ) );
    EXPECT_STREQ( "fire ball", MStringText( &socket_->hand_spell[ 0 ] ) );
    EXPECT_EQ( 1, Threads( socket_ ) ) << "a rename aborted a thread";
    EXPECT_EQ( "Error in 'rename_script': can not edit common scripts, you should make a copy first.\nSpell "
               "stopped.\n",
               Do( "rename_script( \"say\", \"b\" )" ) );
    EXPECT_EQ( "Error in 'rename_script': can not find the script '_interactive'.\nSpell stopped.\n",
               Do( "rename_script( \"_interactive\", \"b\" )" ) )
        << "the typed command's own script is no spell";
    EXPECT_EQ( "", Do( "edit_desc( \"y\", \"  two  words  \" )" ) );
    EXPECT_EQ( "script y(  )( \"\", \"two  words\" )\n{\n    fire ball;\n    return;\n}\n", Listing( "y" ) )
        << "the outer spaces stayed or the inner went";
}

// --- Parameters --------------------------------------------------------------------------

TEST_F( SpellEdit, Parameters ) {
    Examine();
    Compile( "script s( p1 : number, p2 : number ) { message number( p2 ); } script r( a : number ) { r( a ); } "
             "script t( a : number, b : text ) { }" );
    EXPECT_EQ( "", Do( "add_param( \"s\" )" ) );
    EXPECT_EQ( "script s( p1 : number, p2 : number, p3 : number )\n{\n    message number( p2 );\n    return;\n}\n",
               Listing( "s" ) );
    EXPECT_EQ( "Can not modify 'r', it is used by 'r'.\n", Do( "add_param( \"r\" )" ) );
    EXPECT_EQ( "Error in 'retype_param': can not modify 'r', it is used by 'r'.\nSpell stopped.\n",
               Do( "retype_param( \"r\", 0, 3 )" ) );
    EXPECT_EQ( "Error in 'retype_param': there are references to this parameter, can not change its type.\nSpell "
               "stopped.\n",
               Do( "retype_param( \"s\", 1, 3 )" ) );
    EXPECT_EQ( "Error in 'remove_param': there are references to this parameter, can not remove it.\nSpell "
               "stopped.\n",
               Do( "remove_param( \"s\", 1 )" ) );
    EXPECT_EQ( "", Do( "retype_param( \"s\", 0, 3 )" ) );
    EXPECT_EQ( "", Do( "remove_param( \"s\", 2 )" ) );
    EXPECT_EQ( "script s( p1 : text, p2 : number )\n{\n    message number( p2 );\n    return;\n}\n", Listing( "s" ) );
    EXPECT_EQ( "Can not modify 't' while it is being used.\n", Do( "t( 1, \"a\" ); add_param( \"t\" )" ) );
    EXPECT_EQ( "plain", Do( "n : text = \"PLAIN\"; rename_param( \"s\", 1, n ); message text( n ); show message" ) );
    EXPECT_EQ( "script s( p1 : text, plain : number )\n{\n    message number( plain );\n    return;\n}\n",
               Listing( "s" ) );
    EXPECT_EQ( "Error in 'rename_param': unexpected spell editor error.\nSpell stopped.\n",
               Do( "rename_param( \"s\", 5, \"q\" )" ) );
    EXPECT_EQ( "Error in 'remove_param': unexpected editor error: invalid parameter index '9'.\nSpell stopped.\n",
               Do( "remove_param( \"s\", 9 )" ) );
    EXPECT_EQ( "Error in 'remove_param': unexpected editor error: Parameter not found.\n.\nSpell stopped.\n",
               Do( "remove_param( \"s\", 3 )" ) );
}

// --- Lines and calls ---------------------------------------------------------------------

TEST_F( SpellEdit, LinesMoveInsertAndGo ) {
    Examine();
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
    EXPECT_EQ( "    i1 : number = 0;\n", Listing( "s" ).substr( 15, 21 ) );
    ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket_, SPELL_EDIT_VARIABLE_MENU_STATE, 5 ) );
    EXPECT_EQ( "Error in 'remove_line': unexpected spell editor error: invalid line index '40'.\nSpell stopped.\n",
               Do( "remove_line( \"s\", 40 )" ) );
    EXPECT_EQ( 5, PlayerNumber( SPELL_EDIT_VARIABLE_MENU_STATE ) ) << "a failed removal moved the editor";
    EXPECT_EQ( "", Do( "remove_line( \"s\", 0 )" ) );
    EXPECT_EQ( 1, PlayerNumber( SPELL_EDIT_VARIABLE_MENU_STATE ) );
    EXPECT_EQ( "script s(  )\n{\n    message text( \"d\" );\n    message number( 0 );\n    message text( \"a\" );\n"
               "    message text( \"b\" );\n    message text( \"c\" );\n    return;\n}\n",
               Listing( "s" ) );
    EXPECT_EQ( "Error in 'edit': unexpected spell editor error: can not edit common scripts, you should make a copy "
               "first.\nSpell stopped.\n",
               Do( "edit( \"say\", 0, 0, \"\" )" ) );
}

}  // namespace
