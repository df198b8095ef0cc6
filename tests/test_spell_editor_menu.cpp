// The spell editor inside the universal menu, as the client reads it from
// the server-menu message: the two panes by state, the spell's lines as
// widgets, the palette the player's skills allow, the single-line and the
// definition editors; the commands the controls carry are typed back as the
// client forms them.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "cs_marray_string.h"
#include "cs_mbitfield.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_entity_skills.h"
#include "s_entity_spell_edit.h"
#include "s_menu_operations.h"
#include "s_sim_hands.h"
#include "s_skill_tree.h"
#include "s_vm_spell_edit.h"
#include "test_scripting_support.h"
#include "test_skill_levels.h"
#include "test_support.h"

namespace {

using Text = TestText;
using Controls = std::vector<DecodedControl>;

// A spell of every kind of line: declarations, a label, a call of a spell,
// instruction calls with names and literals, one without arguments.
const char *const kSpells =
    "script grow( radius : float )( \"\", \"Grow a little.\" )\n{\n}\n"
    "script s( p : float )\n{\n"
    "    i1 : number = 5;\n"          // 0
    "    f1 : float = 0.5;\n"         // 1
    "    t1 : text = \"hi\";\n"       // 2
    "  there >\n"                     // 3
    "    grow( f1 );\n"               // 4
    "    add fractional( f1, 0.5 );\n"  // 5
    "    add number( i1, 3 );\n"      // 6
    "    set text( t1, \"a\" );\n"    // 7
    "    select self;\n"              // 8
    "    go to label( there );\n"     // 9
    "}\n"
    "script empty()\n{\n}\n"
    "script choice()\n{\n    b : boolean = yes;\n}\n"
    "script globals()\n{\n    n : number = 0;\n    add number( IS_MENU_STATE_SPELL_EDITOR_ROOT, 1 );\n}\n"
    "script four( a : number, b : number, c : number, d : number )\n{\n}\n"
    "script three()\n{\n    x : number = 1;\n    y : number = 2;\n    z : number = 3;\n    w : number = 4;\n}\n";

// Command string that puts the editor back at its root state, with the extra number at -1, and
// refreshes the menu. The OK buttons and the breadcrumb's back button are expected to carry
// exactly this text.
const char *const kRefreshRoot =
    "player set number( \"spell editor menu state\", IS_MENU_STATE_SPELL_EDITOR_ROOT ); player set number( \"extra "
    "menu state\", -1 ); universal menu update;";

// Fixture in which each test starts with a connected player whose body has compiled kSpells. The
// skill tree is rebuilt against the scripts' instruction set. Tests drive the editor through
// socket variables and typed command lines, then read back the decoded menu or the body's script
// listing.
class SpellEditorMenu : public ScriptingWorld {
  protected:
    // The order matters: server tables first, then the parser's static lists, then the world. The
    // tree is rebuilt only after the world exists, and the player is added to that world.
    void SetUp() override {
        // The palette's extras come from the list files start-up reads, once
        // per program, before the world counts its allocations.
        ASSERT_NO_FATAL_FAILURE( TestServerTablesUp() );
        // The static lists outlive each test. Loading only while `extra_names` is still empty
        // means later tests reuse the first load.
        if ( MArraySize( &parser_static.extra_names ) == 0 ) {
            bool read = false;
            Text problem;
            // The list files are found relative to the working directory. The test source
            // directory is made current just for the load, and the previous directory is put back
            // right after.
            const std::filesystem::path here = std::filesystem::current_path();
            std::filesystem::current_path( TestSourceDir() );
            ASSERT_EQ( SUCCESS, ParserStaticLoad( &read, &problem.s ) );
            std::filesystem::current_path( here );
            // `read` stays false when the files were not read, and `problem` then carries the
            // reason, which is streamed into the failure.
            ASSERT_TRUE( read ) << problem.str();
        }
        ASSERT_NO_FATAL_FAILURE( ScriptingWorld::SetUp() );
        // The palette lists the instructions of the levels: the tree knows
        // them only when built against the set, as the server builds it.
        SkillTreeDestroy( &server.skill_tree );
        // Init after Destroy returns the tree to an empty state, so that Create can build it again
        // from the instruction set.
        SkillTreeInit( &server.skill_tree );
        ASSERT_EQ( SUCCESS, SkillTreeCreate( &server.skill_tree, EntityScriptsInstructionSet() ) );
        socket_ = AddScriptingPlayer();
        ASSERT_NE( nullptr, socket_ );
        // The socket's monster entity is the body whose scripts the editor lists and edits.
        player_ = socket_->monster_neid;
        int32_t handle = -1;
        // A handle for the body is stored in the socket's "examined handle" number. "Active tab" 2
        // is set alongside it. The view-mode test switches to tab 1 to get the read-only editor.
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &player_, &player_, &handle ) );
        SetNumber( "examined handle", handle );
        SetNumber( "active tab", 2 );
        // Compile returns an empty string when all of kSpells compiled; any text is the compiler's
        // message and fails setup.
        ASSERT_EQ( "", Compile( player_, kSpells ) );
    }

    void SetNumber( const char *name, int32_t value ) {
        // As in any gtest helper returning void, a failed ASSERT here ends only this helper, not
        // the calling test.
        ASSERT_EQ( SUCCESS, InteractiveSocketSetNumberVariable( socket_, name, value, nullptr ) );
    }
    void SetText( const char *name, const char *value ) {
        // The value is wrapped in TestText so that its MString can be passed by pointer.
        Text text( value );
        ASSERT_EQ( SUCCESS, InteractiveSocketSetTextVariable( socket_, name, &text.s, nullptr ) );
    }

    // The typed line, run in the body's next step; what the console got.
    std::string Exec( const std::string &line ) {
        // The console line count taken before typing lets ConsoleSince return only what this
        // command printed.
        const int32_t before = ConsoleLineCount( socket_ );
        Type( socket_, line.c_str() );
        // The fixture's transport is active only for the one simulation step that runs the line.
        // It is NONE again afterwards, so nothing else is sent between commands.
        server.nc.transport_type = fixture_transport_;
        Step( 1 );
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        return ConsoleSince( socket_, before );
    }

    // The menu the line sends (empty, and a failure, when it sends none).
    Controls MenuOf( const std::string &line ) {
        // Emptying the queue first makes WaitingMessage find the menu sent by this line, not one
        // left over from an earlier command.
        ServerQueueEmpty();
        const std::string shown = Exec( line );
        // Any console text here means the command reported an error.
        EXPECT_EQ( "", shown ) << line;
        const MArray *menu = WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU );
        EXPECT_NE( nullptr, menu ) << line << " sent no menu";
        // When no menu came, the EXPECT above has already recorded the failure; callers get an
        // empty list and their own checks fail too.
        return menu != nullptr ? DecodeMenuMessage( menu ) : Controls();
    }

    // The editor open on the spell in the state.
    Controls Editor( const char *spell, int32_t state, int32_t extra ) {
        // The three socket variables the editor reads are set before the update that builds the
        // menu.
        SetText( "open spell", spell );
        SetNumber( "spell editor menu state", state );
        SetNumber( "extra menu state", extra );
        return MenuOf( "universal menu update" );
    }

    // The player's body learns exactly these levels (binary indices).
    void Skills( std::initializer_list<int32_t> levels ) { SetSkills( NeidToEcCore( &player_ ), levels ); }

    // The body line's listing, as the editor's commands leave it.
    std::string Line( const char *spell, int32_t line ) {
        // The listing is an array of MString entries built fresh for each call and freed before
        // returning.
        MArray lines;
        MArrayCreate( &lines, sizeof( MString ), &mstring_class_methods );
        Text name( spell );
        bool found = false;
        EXPECT_EQ( SUCCESS, EntityListScript( NeidToEcCore( &player_ ), &name.s, &lines, nullptr, false, &found ) );
        std::string text = found && line + 2 < MArraySize( &lines )
                               ? MStringText( &MARRAY_AT( &lines, MString, line + 1 ) )
                               : std::string( "(none)" );
        // The text has already been copied into a std::string, so the array can be destroyed.
        MArrayDestroy( &lines );
        return text;
    }

    // Set in SetUp; `player_` starts as an empty neid until AddScriptingPlayer supplies the body.
    InteractiveSocket *socket_ = nullptr;
    neid_t player_ = { nullptr, -1, 0 };
};

// The first control with the text from index `from`; -1 when none.
int32_t Find( const Controls &c, const std::string &text, int32_t from = 0 ) {
    for ( int32_t i = from; i < (int32_t)c.size(); i++ ) {
        if ( c[ i ].text == text ) {
            return i;
        }
    }
    return -1;
}

// True when any control carries the exact text.
bool Has( const Controls &c, const std::string &text ) { return Find( c, text ) >= 0; }

// The body-line blocks of the left pane: vertical stacks that take drops.
std::vector<int32_t> Blocks( const Controls &c ) {
    std::vector<int32_t> blocks;
    for ( int32_t i = 0; i < (int32_t)c.size(); i++ ) {
        if ( c[ i ].type == CONTROL_STACK_VERTICAL && c[ i ].zone == SPELL_EDITOR_DROP_ZONE ) {
            blocks.push_back( i );
        }
    }
    return blocks;
}

// The non-empty label texts inside the control's subtree.
std::vector<std::string> LabelsUnder( const Controls &c, int32_t at ) {
    std::vector<std::string> texts;
    for ( int32_t i = at + 1; i < (int32_t)c.size() && c[ i ].depth > c[ at ].depth; i++ ) {
        if ( c[ i ].type == CONTROL_LABEL && !c[ i ].text.empty() ) {
            texts.push_back( c[ i ].text );
        }
    }
    return texts;
}

// The labels of the right pane's list (the palette or an editor area, id 6).
std::vector<std::string> RightArea( const Controls &c ) {
    for ( int32_t i = 0; i < (int32_t)c.size(); i++ ) {
        if ( c[ i ].id == SPELL_EDITOR_RIGHT_AREA_ID ) {
            return LabelsUnder( c, i );
        }
    }
    return {};
}

// The control holding the label at index `label`: its row (the parent).
int32_t Parent( const Controls &c, int32_t at ) {
    for ( int32_t i = at - 1; i >= 0; i-- ) {
        if ( c[ i ].depth < c[ at ].depth ) {
            return i;
        }
    }
    return -1;
}

// --- Panes and states ---------------------------------------------------------------------------

TEST_F( SpellEditorMenu, StateFiveSelectsExactlyItsBlockAndStateFourTheDefinition ) {
    // Each row gives a state, its extra number, the block expected to be highlighted and whether
    // the definition row is. Style 128 marks a selection. For example, {5, 2} should highlight
    // block 2 only, whose main label is Number "Z".
    const struct Row {
        int32_t state, extra;
        int32_t selected_block;  // -1: none
        bool definition;
        const char *right_title;
        const char *name;
    } rows[] = {
        { 5, 0, 0, false, "EDIT FRAGMENT", "first line" },
        { 5, 2, 2, false, "EDIT FRAGMENT", "last line" },
        { 4, -1, -1, true, "SPELL DEFINITION", "definition" },
        { 1, -1, -1, false, "SPELL FRAGMENTS", "palette: nothing selected" },
        { 3, 0, -1, false, "SPELL FRAGMENTS", "own spells: nothing selected" },
    };
    for ( const Row &r : rows ) {
        // "three" has four declarations, x, y, z and w, so every state shows four blocks.
        const Controls c = Editor( "three", r.state, r.extra );
        ASSERT_FALSE( c.empty() ) << r.name;
        EXPECT_TRUE( Has( c, "SCRIPT" ) ) << r.name;
        EXPECT_TRUE( Has( c, r.right_title ) ) << r.name;
        const std::vector<int32_t> blocks = Blocks( c );
        ASSERT_EQ( 4u, blocks.size() ) << r.name;
        for ( int32_t k = 0; k < 4; k++ ) {
            const DecodedControl &block = c[ blocks[ k ] ];
            EXPECT_EQ( k == r.selected_block ? 128 : 0, block.style ) << r.name << ", block " << k;
            // The name letter comes from "XYZW" by block index, so block 0 must hold Number "X".
            // The search starts at the block so the match lies after it.
            const int32_t main_label = Find( c, std::string( "Number \"" ) + "XYZW"[ k ] + "\"", blocks[ k ] );
            ASSERT_GT( main_label, blocks[ k ] ) << r.name;
            EXPECT_EQ( k == r.selected_block ? 128 : 0, c[ main_label ].style ) << r.name << ", main row " << k;
        }
        const int32_t definition = Find( c, "Definition" );
        ASSERT_GE( definition, 0 ) << r.name;
        // The definition row is the parent of its "Definition" label. It is highlighted only in
        // state 4, and in every state its action moves to the prototype-edit state.
        EXPECT_EQ( r.definition ? 128 : 0, c[ Parent( c, definition ) ].style ) << r.name;
        EXPECT_EQ( "player set number( \"spell editor menu state\", IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT ); "
                   "player set number( \"extra menu state\", -1 ); universal menu update;",
                   c[ Parent( c, definition ) ].action )
            << r.name;
    }
}

TEST_F( SpellEditorMenu, ViewModeShowsTheHintInPaletteStatesAndDisablesEditing ) {
    // The body carries written spells too; the health tab opens them read only.
    entity_t *body = NeidToEcCore( &player_ );
    // The capability bit and the entity flag are both set, so the body holds a written-spells
    // store as well as its own scripts.
    body->capabilities |= CAP_WRITTEN_SPELLS;
    ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_HAS_WRITTEN_SPELLS, &player_ ) );
    // A scratch parser set up for entity scripts compiles one written spell straight into the
    // body's written store, and is destroyed once the spell is appended.
    parser_t scratch;
    parser_tInit( &scratch );
    parser_tCreate( &scratch );
    EntityScriptsConfigureParser( &scratch, 0 );
    const std::string written = "script scroll spell()\n{\n    n : number = 7;\n    select self;\n}\n";
    Text error;
    int32_t entry = 0;
    // `entry` receives the appended spell's index; an empty error text confirms the append.
    ASSERT_EQ( SUCCESS, ParserAppend( nullptr, body->written_spells, &scratch, written.data(),
                                      (int32_t)written.size(), "written", 0, &entry, nullptr, &error.s ) );
    parser_tDestroy( &scratch );
    ASSERT_EQ( "", error.str() );
    // Tab 1 opens the written spells read-only, per the comment above.
    SetNumber( "active tab", 1 );
    // States 1 to 3 normally show the palette. Extra 8 names a category, which the breadcrumb test
    // shows to be Focus. In view mode each state shows the hint instead, and the spell's two lines
    // as two blocks.
    for ( int32_t state : { 1, 2, 3 } ) {
        const Controls c = Editor( "scroll spell", state, state == 2 ? 8 : 0 );
        EXPECT_TRUE( Has( c, "VIEW FRAGMENT" ) ) << "state " << state;
        EXPECT_TRUE( Has( c, "Select a fragment in the left pane." ) ) << "state " << state;
        EXPECT_FALSE( Has( c, "SPELL FRAGMENTS" ) ) << "state " << state << ": the palette is offered";
        EXPECT_EQ( 2u, Blocks( c ).size() ) << "state " << state;
    }
    // A line's editor: only its headings and OK are enabled.
    const Controls c = Editor( "scroll spell", 5, 0 );
    EXPECT_TRUE( Has( c, "VIEW FRAGMENT" ) );
    const int32_t ok = Find( c, "OK" );
    ASSERT_GE( ok, 0 );
    // OK stays enabled and returns to the root state, as in edit mode.
    EXPECT_EQ( 1, c[ ok ].enabled );
    EXPECT_EQ( kRefreshRoot, c[ ok ].action );
    // Each listed editing control must be present but disabled.
    for ( const char *editing : { "Delete this variable" } ) {
        const int32_t at = Find( c, editing );
        ASSERT_GE( at, 0 ) << editing;
        EXPECT_EQ( 0, c[ at ].enabled ) << editing << " is enabled in view mode";
    }
    // Names are shown capitalised, so the declaration `n` appears as "N" in a disabled text field.
    const int32_t name_field = Find( c, "N" );
    ASSERT_GE( name_field, 0 );
    EXPECT_EQ( CONTROL_TEXTEDIT, c[ name_field ].type );
    EXPECT_EQ( 0, c[ name_field ].enabled ) << "the name field is enabled in view mode";
    // Headings stay enabled even in view mode.
    const int32_t heading = Find( c, "Numeric variable" );
    ASSERT_GE( heading, 0 );
    EXPECT_EQ( 1, c[ heading ].enabled ) << "a heading is disabled";
}

TEST_F( SpellEditorMenu, BreadcrumbAndCategoryRowsCarryTheRefreshActions ) {
    // The human's first levels: Focus, Elementalism, Kinetics and Alteration.
    const Controls root = Editor( "s", 1, -1 );
    const struct Row {
        const char *category;
        int32_t index;
    } rows[] = { { "Focus", 8 }, { "Elementalism", 15 }, { "Kinetics", 16 }, { "Alteration", 17 } };
    std::vector<std::string> listed;
    for ( const std::string &label : RightArea( root ) ) {
        listed.push_back( label );
    }
    // Own spells comes last and is locked, because the default skills lack Invocation II.
    EXPECT_EQ( ( std::vector<std::string>{ "Focus", "Elementalism", "Kinetics", "Alteration", "Own spells [locked]" } ),
               listed );
    for ( const Row &r : rows ) {
        const int32_t at = Find( root, r.category );
        ASSERT_GE( at, 0 ) << r.category;
        // The category's row is the parent of its label; its action opens state 2 with the level
        // index as the extra number.
        const DecodedControl &row = root[ Parent( root, at ) ];
        EXPECT_EQ( std::string( "player set number( \"spell editor menu state\", IS_MENU_STATE_SPELL_EDITOR_CATEGORY "
                                "); player set number( \"extra menu state\", " ) +
                       std::to_string( r.index ) + " ); universal menu update;",
                   row.action )
            << r.category;
        // Categories carry no drag command and no drop mask, so they cannot be dropped into the
        // spell.
        EXPECT_EQ( "", row.drag ) << r.category << ": a category can be dropped into the spell";
        EXPECT_EQ( 0, row.mask ) << r.category;
    }
    // The breadcrumb's grimoire does nothing at the root, goes back from a
    // category and from the own spells.
    auto grimoire = []( const Controls &c ) -> const DecodedControl * {
        for ( size_t i = 0; i < c.size(); i++ ) {
            if ( c[ i ].id == SPELL_EDITOR_BREADCRUMB_ID && i + 1 < c.size() ) {
                return &c[ i + 1 ];
            }
        }
        return nullptr;
    };
    const DecodedControl *at_root = grimoire( root );
    ASSERT_NE( nullptr, at_root );
    EXPECT_EQ( CONTROL_IMAGEBUTTON, at_root->type );
    // At the root the grimoire's action is empty.
    EXPECT_EQ( "", at_root->action );
    // In a category (extra 8) and in own spells, the grimoire returns to the root, and a ">"
    // separator is shown.
    for ( int32_t state : { 2, 3 } ) {
        const Controls c = Editor( "s", state, state == 2 ? 8 : 0 );
        const DecodedControl *back = grimoire( c );
        ASSERT_NE( nullptr, back ) << state;
        EXPECT_EQ( kRefreshRoot, back->action ) << state;
        EXPECT_TRUE( Has( c, ">" ) ) << state;
    }
    // The state names the commands use are the library's numbers.
    EXPECT_EQ( "", Exec( "player set number( \"spell editor menu state\", IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT "
                         "); player set number( \"extra menu state\", IS_MENU_STATE_SPELL_EDITOR_OWN_SPELLS )" ) );
    int32_t state = 0;
    bool found = false;
    // `found` is overwritten by each read and not checked; only the values are compared.
    ASSERT_EQ( SUCCESS, SpellEditGetPlayerNumber( socket_, "spell editor menu state", &state, &found ) );
    EXPECT_EQ( 5, state );
    ASSERT_EQ( SUCCESS, SpellEditGetPlayerNumber( socket_, "extra menu state", &state, &found ) );
    EXPECT_EQ( 3, state );
}

TEST_F( SpellEditorMenu, EmptyBodyShowsOnlyDefinitionAndADropMovesALine ) {
    // An empty body yields no blocks at all.
    const Controls empty = Editor( "empty", 1, -1 );
    EXPECT_TRUE( Blocks( empty ).empty() );
    const int32_t list = Find( empty, "Definition" );
    ASSERT_GE( list, 0 );
    int32_t left_list = -1;
    // Keeps the index of the last control carrying the left list's id.
    for ( int32_t i = 0; i < (int32_t)empty.size(); i++ ) {
        left_list = empty[ i ].id == SPELL_EDITOR_LEFT_LIST_ID ? i : left_list;
    }
    ASSERT_GE( left_list, 0 );
    // The left list holds only the Definition row when the body is empty.
    EXPECT_EQ( ( std::vector<std::string>{ "Definition" } ), LabelsUnder( empty, left_list ) );

    const Controls c = Editor( "three", 1, -1 );
    const std::vector<int32_t> blocks = Blocks( c );
    ASSERT_EQ( 4u, blocks.size() );
    const std::string command = c[ blocks[ 3 ] ].drag + ";" + c[ blocks[ 0 ] ].drop;
    EXPECT_EQ( "edit_idx : number = 3; edit_string : text = \"\";edit( \"three\", 0, edit_idx, edit_string );", command );
    // A block's mask equals the drop zone, so blocks can be dropped on one another.
    EXPECT_EQ( SPELL_EDITOR_DROP_ZONE, c[ blocks[ 3 ] ].mask );
    // The block's rows answer the same way.
    const int32_t main_row = Parent( c, Find( c, "Number \"W\"" ) );
    EXPECT_EQ( c[ blocks[ 3 ] ].drag, c[ main_row ].drag );
    EXPECT_EQ( c[ blocks[ 3 ] ].action, c[ main_row ].action );
    Exec( command );
    EXPECT_EQ( "    w : number = 4;\n", Line( "three", 0 ) );
    EXPECT_EQ( "    x : number = 1;\n", Line( "three", 1 ) );
}

// --- Lines as widgets -----------------------------------------------------------------------------

TEST_F( SpellEditorMenu, LinesReadAsWidgets ) {
    // Spell "s" has ten body lines, so ten blocks, in listing order.
    const Controls c = Editor( "s", 1, -1 );
    const std::vector<int32_t> blocks = Blocks( c );
    ASSERT_EQ( 10u, blocks.size() );
    // Each line shows a capitalised title. Declarations show their value, and calls show one row
    // per argument with its heading. Label lines and calls without arguments show the title alone.
    const std::vector<std::vector<std::string>> expected = {
        { "Number \"I1\"", "Value: 5" },
        { "Fractional \"F1\"", "Value: 0.5" },
        { "Text \"T1\"", "Value: \"hi\"" },
        { "Label \"There\"" },
        { "Grow", "Radius: F1" },
        { "Add fractional", "Variable to modify: F1", "Value to add: 0.5" },
        { "Add number", "Variable to modify: I1", "Value to add: 3" },
        { "Set text", "Variable to modify: T1", "New value: \"a\"" },
        { "Select self" },
        { "Go to label", "Label to go to: There" },
    };
    for ( size_t k = 0; k < expected.size(); k++ ) {
        EXPECT_EQ( expected[ k ], LabelsUnder( c, blocks[ k ] ) ) << "line " << k;
        // Clicking block k opens the single-line editor (state 5) with k as the extra number.
        EXPECT_EQ( std::string( "player set number( \"spell editor menu state\", "
                                "IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT ); player set number( \"extra menu "
                                "state\", " ) +
                       std::to_string( k ) + " ); universal menu update;",
                   c[ blocks[ k ] ].action )
            << "line " << k;
    }
    // Indented rows: 60 narrower, padded 60 on the left, 58 high.
    const int32_t value = Find( c, "Value: 5" );
    ASSERT_GE( value, 0 );
    EXPECT_EQ( 60, c[ value ].padding[ 0 ] );
    EXPECT_EQ( 58, c[ value ].height );
    EXPECT_EQ( c[ blocks[ 0 ] ].width, c[ value ].width ) << "the indented row spans the block";
}

// --- Palette ------------------------------------------------------------------------------------------

TEST_F( SpellEditorMenu, PaletteOffersWhatTheSkillsAllow ) {
    // With no skills, only the locked own spells are listed. Clicking that row shows a message
    // naming the skill it needs.
    Skills( {} );
    Controls c = Editor( "s", 1, -1 );
    EXPECT_EQ( ( std::vector<std::string>{ "Own spells [locked]" } ), RightArea( c ) );
    const int32_t locked = Find( c, "Own spells [locked]" );
    ASSERT_GE( locked, 0 );
    EXPECT_EQ( "message text( \"Skill required: Invocation II\" ); message new line; show message;",
               c[ Parent( c, locked ) ].action );

    // Invocation II opens the own spells, which drag into the spell.
    Skills( { SkillLevel( "Invocation", 1 ), SkillLevel( "Invocation", 2 ) } );
    c = Editor( "s", 1, -1 );
    EXPECT_EQ( ( std::vector<std::string>{ "Invocation", "Own spells" } ), RightArea( c ) );
    // State 3 lists every script the body holds.
    c = Editor( "s", 3, 0 );
    const std::vector<std::string> own = RightArea( c );
    // The starting spells, then the test's, in the order the body defined them.
    EXPECT_EQ( ( std::vector<std::string>{ "Hello", "Look around", "Pull closer", "Grow", "S", "Empty", "Choice", "Globals",
                                           "Four", "Three" } ),
               own );
    // The search starts at the palette's title so it finds the palette's "Grow" and not the left
    // pane's call line with the same label.
    const int32_t grow = Find( c, "Grow", Find( c, "SPELL FRAGMENTS" ) );
    ASSERT_GE( grow, 0 );
    // An own spell drags as index 0 with its lowercase name as the string, and carries mask 2.
    EXPECT_EQ( "edit_idx : number = 0; edit_string : text = \"grow\"", c[ Parent( c, grow ) ].drag );
    EXPECT_EQ( 2, c[ Parent( c, grow ) ].mask );

    // Arithmancy I without II: level I's extras, then its instructions.
    Skills( { SkillLevel( "Arithmancy", 1 ) } );
    // Extra 4 names the category this level unlocks; StatesThatNameNothingShowTheRootPalette shows
    // it falls back to the root without the level.
    c = Editor( "s", 2, 4 );
    EXPECT_EQ( ( std::vector<std::string>{ "Number variable", "Fractional variable", "Set number", "Set fractional",
                                           "Add number", "Add fractional", "Subtract number",
                                           "Subtract fractional" } ),
               RightArea( c ) );
    const int32_t number = Find( c, "Number variable", Find( c, "SPELL FRAGMENTS" ) );
    // Extras drag as index 0 with a string naming what to create. Instructions such as Set number
    // drag as a negative index with an empty string.
    EXPECT_EQ( "edit_idx : number = 0; edit_string : text = \"_createi\"", c[ Parent( c, number ) ].drag );
    const int32_t fractional = Find( c, "Fractional variable", Find( c, "SPELL FRAGMENTS" ) );
    EXPECT_EQ( "edit_idx : number = 0; edit_string : text = \"_createf\"", c[ Parent( c, fractional ) ].drag );
    const int32_t set = Find( c, "Set number", Find( c, "SPELL FRAGMENTS" ) );
    EXPECT_EQ( "edit_idx : number = -8; edit_string : text = \"\"", c[ Parent( c, set ) ].drag );
    // Dropping the number extra on line 0 inserts a declaration there.
    const std::vector<int32_t> blocks = Blocks( c );
    ASSERT_FALSE( blocks.empty() );
    Exec( c[ Parent( c, number ) ].drag + ";" + c[ blocks[ 0 ] ].drop );
    EXPECT_NE( "    i1 : number = 5;\n", Line( "s", 0 ) ) << "nothing was inserted";
    EXPECT_EQ( "    i1 : number = 5;\n", Line( "s", 1 ) );
}

// --- The single-line editor ------------------------------------------------------------------

TEST_F( SpellEditorMenu, SingleLineEditorOffersSuggestionsAndCustomValues ) {
    // Each row names a line of "s", the heading of one argument, and the list entries expected. It
    // also says whether a custom-value field follows, and with what text and how many decimals.
    // Literal arguments select "<Custom value>" and get a field: "0.5" with 1 decimal, "3" with 0.
    const struct Row {
        int32_t line;
        const char *parameter;  // the argument's heading
        const char *selected;   // the entry selected
        const char *last;       // the list's last entry
        bool custom_row;
        const char *custom_text;
        int32_t decimals;
    } rows[] = {
        { 5, "Variable to modify", "F1", "<Custom value>", false, "", 0 },
        { 5, "Value to add", "<Custom value>", "<Custom value>", true, "0.5", 1 },
        { 6, "Variable to modify", "I1", "<Custom value>", false, "", 0 },
        { 6, "Value to add", "<Custom value>", "<Custom value>", true, "3", 0 },
        { 9, "Label to go to", "There", "End", false, "", 0 },
    };
    for ( const Row &r : rows ) {
        // State 5 with the line as extra opens that line's editor; headings are searched after the
        // "EDIT FRAGMENT" title.
        const Controls c = Editor( "s", 5, r.line );
        const int32_t heading = Find( c, r.parameter, Find( c, "EDIT FRAGMENT" ) );
        ASSERT_GE( heading, 0 ) << r.parameter;
        const int32_t list = heading + 3;  // the row, its "Value:" label, the list
        ASSERT_LT( list, (int32_t)c.size() );
        ASSERT_EQ( CONTROL_DROPDOWNLIST, c[ list ].type ) << r.parameter;
        // The selected index must fall inside the entries before it is used to pick one.
        const std::vector<std::string> &entries = c[ list ].entries;
        ASSERT_GE( c[ list ].selected_entry, 0 ) << r.line << " " << r.parameter;
        ASSERT_LT( c[ list ].selected_entry, (int32_t)entries.size() ) << r.line << " " << r.parameter;
        EXPECT_EQ( r.selected, entries[ c[ list ].selected_entry ] ) << r.line << " " << r.parameter;
        EXPECT_EQ( r.last, entries.back() ) << r.line << " " << r.parameter;
        // The list's action names the spell, the line and the argument's position: "Value to add"
        // is argument 1 and the others are 0.
        EXPECT_EQ( std::string( "edit_call_suggested( \"s\", " ) + std::to_string( r.line ) + ", " +
                       ( std::string( r.parameter ) == "Value to add" ? "1" : "0" ) + ", value )",
                   c[ list ].action )
            << r.line << " " << r.parameter;
        // The custom-value row follows the list directly, or not at all.
        const bool custom = list + 2 < (int32_t)c.size() && c[ list + 2 ].text == "Custom value:";
        EXPECT_EQ( r.custom_row, custom ) << r.line << " " << r.parameter;
        if ( r.custom_row && custom ) {
            // The field is found by its current text, searching from the list onward.
            const int32_t field = Find( c, r.custom_text, list );
            ASSERT_GE( field, 0 ) << r.parameter;
            EXPECT_EQ( CONTROL_TEXTEDIT, c[ field ].type );
            EXPECT_EQ( r.decimals, c[ field ].nb_decimals ) << r.line << " " << r.parameter;
        }
    }
    // A label parameter offers the spell's labels, then "end".
    const Controls labels = Editor( "s", 5, 9 );
    const int32_t label_list = Find( labels, "Label to go to", Find( labels, "EDIT FRAGMENT" ) ) + 3;
    ASSERT_GT( label_list, 2 );
    EXPECT_EQ( ( std::vector<std::string>{ "There", "End" } ), labels[ label_list ].entries );
    // A text literal is edited in a text field.
    Controls c = Editor( "s", 5, 7 );
    const int32_t text = Find( c, "a", Find( c, "Custom value:" ) );
    ASSERT_GE( text, 0 );
    EXPECT_EQ( CONTROL_TEXTEDIT, c[ text ].type );
    EXPECT_EQ( "edit_call_cv( \"s\", 7, 1, value )", c[ text ].action );
    // A call of a spell opens it; an instruction call does not.
    c = Editor( "s", 5, 4 );
    EXPECT_TRUE( Has( c, "Invoke a sub-script" ) );
    EXPECT_TRUE( Has( c, "Grow a little." ) );
    const int32_t edit = Find( c, "Edit this script" );
    ASSERT_GE( edit, 0 );
    EXPECT_EQ( "open_spell : text = \"grow\"; player set text( \"open spell\", open_spell ); player set number( "
               "\"spell editor menu state\", IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT ); universal menu;",
               c[ edit ].action );
    c = Editor( "s", 5, 5 );
    EXPECT_FALSE( Has( c, "Edit this script" ) );
    EXPECT_EQ( "remove_line( \"s\", 5 )", c[ Find( c, "Delete this fragment" ) ].action );
    // A declaration: its name, its value and its removal.
    c = Editor( "s", 5, 1 );
    EXPECT_TRUE( Has( c, "Fractional variable" ) );
    const int32_t name = Find( c, "F1" );
    ASSERT_GE( name, 0 );
    EXPECT_EQ( "rename_var( \"s\", \"f1\", value )", c[ name ].action );
    const int32_t value = Find( c, "0.5" );
    ASSERT_GE( value, 0 );
    EXPECT_EQ( "reset_var( \"s\", \"f1\", 1, value )", c[ value ].action );
    EXPECT_EQ( "remove_var( \"s\", \"f1\", 1 )", c[ Find( c, "Delete this variable" ) ].action );
    // Picking the custom value of a literal's list typed back.
    EXPECT_EQ( "", Exec( "value : text = \"2.5\"; edit_call_cv( \"s\", 5, 1, value )" ) );
    EXPECT_EQ( "    add fractional( f1, 2.500000 );\n", Line( "s", 5 ) );
}

TEST_F( SpellEditorMenu, ACustomDeclarationPicksANamedValue ) {
    // A boolean declaration shows its value as "Yes" in its block.
    Controls c = Editor( "choice", 1, -1 );
    ASSERT_EQ( 1u, Blocks( c ).size() );
    EXPECT_EQ( ( std::vector<std::string>{ "Boolean \"B\"", "Value: Yes" } ), LabelsUnder( c, Blocks( c )[ 0 ] ) );
    c = Editor( "choice", 5, 0 );
    EXPECT_TRUE( Has( c, "Boolean" ) );
    const int32_t value = Find( c, "Value:", Find( c, "EDIT FRAGMENT" ) );
    ASSERT_GE( value, 0 );
    // Its value is edited with a list of the named values, with Yes (index 1) selected.
    const DecodedControl &list = c[ value + 1 ];
    ASSERT_EQ( CONTROL_DROPDOWNLIST, list.type );
    EXPECT_EQ( ( std::vector<std::string>{ "No", "Yes" } ), list.entries );
    EXPECT_EQ( 1, list.selected_entry );
    EXPECT_EQ( "reset_var_idx( \"choice\", \"b\", 0, value )", list.action );
    // Sending index 0 through reset_var_idx sets the value to no.
    EXPECT_EQ( "", Exec( "value : number = 0; " + list.action ) );
    EXPECT_EQ( "    b : boolean = no;\n", Line( "choice", 0 ) );
}

TEST_F( SpellEditorMenu, ANameTheSuggestionsLackIsShownFirstAndPicksStillLand ) {
    // The library's state constant is a name the spell does not declare.
    const Controls c = Editor( "globals", 5, 1 );
    const int32_t heading = Find( c, "Variable to modify", Find( c, "EDIT FRAGMENT" ) );
    ASSERT_GE( heading, 0 );
    const DecodedControl &list = c[ heading + 3 ];
    ASSERT_EQ( CONTROL_DROPDOWNLIST, list.type );
    // A name missing from the suggestions is put first and selected, ahead of the spell's variable
    // N and the custom entry.
    EXPECT_EQ( ( std::vector<std::string>{ "Is_menu_state_spell_editor_root", "N", "<Custom value>" } ), list.entries );
    EXPECT_EQ( 0, list.selected_entry );
    // The action first lowers the picked index by one, so the indices match the suggestion list
    // without that first entry.
    EXPECT_EQ( "add number( value, -1 ); edit_call_suggested( \"globals\", 1, 0, value )", list.action );
    // Picking the entry "N" (1) puts the spell's own variable in place.
    EXPECT_EQ( "", Exec( "value : number = 1; " + list.action ) );
    EXPECT_EQ( "    add number( n, 1 );\n", Line( "globals", 1 ) );
}

// --- The definition editor ---------------------------------------------------------------------

TEST_F( SpellEditorMenu, DefinitionEditorFollowsTheParametricSkill ) {
    Skills( {} );
    // State 4 opens the definition editor of "s", whose one parameter is a fractional.
    Controls c = Editor( "s", 4, -1 );
    const int32_t type = Find( c, "Type:" );
    ASSERT_GE( type, 0 );
    const DecodedControl &list = c[ type + 1 ];
    ASSERT_EQ( CONTROL_DROPDOWNLIST, list.type );
    // The type list offers four kinds; p : float selects Fractional, at index 1.
    EXPECT_EQ( ( std::vector<std::string>{ "Number", "Fractional", "Text", "Custom" } ), list.entries );
    EXPECT_EQ( 1, list.selected_entry ) << "a fractional parameter";
    EXPECT_TRUE( Has( c, "Parameter 1" ) );
    EXPECT_FALSE( Has( c, "Add a parameter" ) ) << "without Parametric scripts";
    EXPECT_FALSE( Has( c, "Remove parameter" ) ) << "without Parametric scripts";
    // The name field, the delete button and OK each carry their own command.
    EXPECT_EQ( "rename_script( \"s\", value )", c[ Find( c, "S" ) ].action );
    EXPECT_EQ( "remove_script( \"s\" ); universal menu;", c[ Find( c, "Delete the script" ) ].action );
    EXPECT_EQ( kRefreshRoot, c[ Find( c, "OK" ) ].action );
    // Picking "Text" sends its index, which becomes type 3.
    EXPECT_EQ( "", Exec( "value : number = 2; " + list.action ) );
    EXPECT_EQ( "add number( value, 1 ); retype_param( \"s\", 0, value )", list.action );
    EXPECT_EQ( "script s( p : text )\n{\n", Line( "s", -1 ) );

    // The level that grants parametric scripts is looked up in the rebuilt tree by its skilled
    // action.
    const int32_t parametric =
        SkillTreeGetBinaryIndexForSkilledAction( &server.skill_tree, SKILLED_ACTION_PARAMETRIC_SCRIPTS );
    ASSERT_GE( parametric, 0 );
    // With that level, parameters can be added and removed; removal names the parameter's index.
    Skills( { SkillLevel( "Invocation", 1 ), SkillLevel( "Invocation", 2 ), parametric } );
    c = Editor( "s", 4, -1 );
    EXPECT_TRUE( Has( c, "Add a parameter" ) );
    EXPECT_EQ( "remove_param( \"s\", 0 )", c[ Find( c, "Remove parameter" ) ].action );
    // "four" already has four parameters, and no add button is offered.
    c = Editor( "four", 4, -1 );
    EXPECT_FALSE( Has( c, "Add a parameter" ) ) << "a fifth parameter is offered";
    EXPECT_TRUE( Has( c, "Parameter 4" ) );
    // "empty" has no parameters, and its add button calls add_param.
    c = Editor( "empty", 4, -1 );
    EXPECT_EQ( "add_param( \"empty\" )", c[ Find( c, "Add a parameter" ) ].action );
}

// --- What a typed command can set ------------------------------------------------------------

TEST_F( SpellEditorMenu, StatesThatNameNothingShowTheRootPalette ) {
    // Each row is a state and extra that name no valid screen: lines outside the body, categories
    // not shown or not open, states that do not exist. All of them must show the root palette
    // beside the four blocks of "three".
    const struct Row {
        int32_t state, extra;
        const char *name;
    } rows[] = {
        { 5, 99, "a line past the body" },
        { 5, -3, "a negative line" },
        { 2, 7, "a category the palette never shows" },
        { 2, 4, "a category the player has not opened" },
        { 2, 400, "a category past the table" },
        { 9, 0, "an unknown state" },
        { 0, 0, "state 0" },
    };
    for ( const Row &r : rows ) {
        const Controls c = Editor( "three", r.state, r.extra );
        // The locked own spells and the Focus category confirm the fallback is the root palette
        // itself, not an empty palette.
        EXPECT_TRUE( Has( c, "SPELL FRAGMENTS" ) ) << r.name;
        EXPECT_TRUE( Has( c, "Own spells [locked]" ) ) << r.name;
        EXPECT_TRUE( Has( c, "Focus" ) ) << r.name << ": not the root palette";
        EXPECT_EQ( 4u, Blocks( c ).size() ) << r.name;
    }
}

TEST_F( SpellEditorMenu, MissingOrMistypedStateIsReportedAndNoMenuSent ) {
    // A socket starts without the editor's numbers.
    ServerQueueEmpty();
    EXPECT_EQ( "Error in 'universal menu': 'spell editor menu state': not found.\nSpell stopped.\n",
               Exec( "player set text( \"open spell\", \"s\" ); universal menu" ) );
    EXPECT_EQ( nullptr, WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU ) );
    const struct Row {
        const char *line;
        const char *shown;
    } rows[] = {
        { "player set number( \"spell editor menu state\", 5 ); universal menu update",
          "Error in 'universal menu update': 'extra menu state': not found.\nSpell stopped.\n" },
        { "player set number( \"extra menu state\", 0 ); player set text( \"open spell\", \"nowhere\" ); universal "
          "menu update",
          "Error in 'universal menu update': can not find the script 'nowhere'.\nSpell stopped.\n" },
    };
    for ( const Row &r : rows ) {
        ServerQueueEmpty();
        EXPECT_EQ( r.shown, Exec( r.line ) ) << r.line;
        EXPECT_EQ( nullptr, WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU ) ) << r.line;
    }
    // A text where the state's number belongs (a socket's variables change
    // kind only from the server's side).
    SetText( "open spell", "s" );
    // Setting the state as a text makes the update fail with a type error and send no menu.
    SetText( "spell editor menu state", "x" );
    ServerQueueEmpty();
    EXPECT_EQ( "Error in 'universal menu update': 'spell editor menu state': 'number' expected.\nSpell stopped.\n",
               Exec( "universal menu update" ) );
    EXPECT_EQ( nullptr, WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU ) );
    // The editor's own open-spell action sets no extra, and opens.
    SetNumber( "spell editor menu state", 1 );
    ServerQueueEmpty();
    std::string open = "open_spell : text = \"s\"; ";
    Text action;
    // The library's open-spell action expects `open_spell` declared before it, so the test
    // declares it first. The menu it opens shows the spell's definition.
    ASSERT_EQ( SUCCESS, InteractiveSocketGetSpellEditorOpenSpellAction( &action.s ) );
    open += action.str();
    EXPECT_EQ( "", Exec( open ) );
    const MArray *menu = WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU );
    ASSERT_NE( nullptr, menu );
    EXPECT_TRUE( Has( DecodeMenuMessage( menu ), "SPELL DEFINITION" ) );
}

}  // namespace
